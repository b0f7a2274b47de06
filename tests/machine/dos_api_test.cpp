// The DOS API over a headless machine: the tick clock, the keyboard buffer, console calls
// reaching the cells, and the display system through interrupt 0x2F.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "platform/dos.h"

namespace {

TEST(DosApi, ClockCounts182TicksInTenSeconds) {
    plat::reset_headless();
    struct Case {
        int64_t ns;
        int32_t ticks;
    } cases[] = {
        {0, 0},
        {54'000'000, 0}, // one tick is about 54.9 ms
        {55'000'000, 1},
        {1'000'000'000, 18},
        {10'000'000'000, 182},
        {3600'000'000'000, 65520},
        {int64_t(24) * 3600'000'000'000, 1572480},
    };
    for (const auto& c : cases) {
        plat::set_test_time(c.ns);
        EXPECT_EQ(dos::clock(), c.ticks) << c.ns;
    }
}

TEST(DosApi, KeysComeOutInOrderWithExtendedKeysAsTwoCodes) {
    plat::reset_headless();
    EXPECT_EQ(dos::kbhit(), 0);
    auto& keys = plat::machine().keys;
    for (uint8_t k : {uint8_t('a'), uint8_t(0), uint8_t(0x2D), uint8_t(0x0D)})
        keys.push_back(k);
    EXPECT_NE(dos::kbhit(), 0);
    EXPECT_EQ(dos::getch(), 'a');
    EXPECT_EQ(dos::getch(), 0);
    EXPECT_EQ(dos::getch(), 0x2D);
    EXPECT_EQ(dos::getch(), 0x0D);
    EXPECT_EQ(dos::kbhit(), 0);
}

// A terminal that delivers one paste at its first read.
class PasteFront : public plat::Frontend {
  public:
    explicit PasteFront(std::vector<uint8_t> paste) : paste_(std::move(paste)) {}
    void pump_input(std::deque<uint8_t>& keys, plat::TermEvents&, int64_t) override {
        keys.insert(keys.end(), paste_.begin(), paste_.end());
        paste_.clear();
    }
    int input_fd() const override { return -1; }
    int64_t input_deadline_ns() const override { return INT64_MAX; }
    void present(const plat::Screen&, const plat::Display&) override {}
    void give_back() override {}
    bool shows_pairs() const override { return true; }

  private:
    std::vector<uint8_t> paste_;
};

// Type-ahead is bounded: keys beyond a full buffer are refused with a bell, an extended key
// whole (never its 0 without its scan code).
TEST(DosApi, AFullKeyboardBufferRefusesTheKeysBeyondItWithABell) {
    constexpr size_t kFull = plat::Machine::kTypeAhead;
    const struct {
        const char* name;
        std::vector<uint8_t> paste;
        size_t kept;
        bool bell;
    } kCases[] = {
        {"fits", std::vector<uint8_t>(kFull, 'a'), kFull, false},
        {"one too many", std::vector<uint8_t>(kFull + 1, 'a'), kFull, true},
        {"a long paste", std::vector<uint8_t>(3 * kFull, 'a'), kFull, true},
        {"extended key across the end",
         [] {
             std::vector<uint8_t> p(kFull - 1, 'a');
             for (uint8_t b :
                  {uint8_t(0), uint8_t(0x48), uint8_t('b')}) // an insert trips a false warning
                 p.push_back(b);
             return p;
         }(),
         kFull - 1, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        plat::reset_headless();
        plat::set_test_time(1'000'000'000);
        plat::machine().front = std::make_unique<PasteFront>(c.paste);
        const uint64_t bells = plat::machine().screen.bells();
        EXPECT_NE(dos::kbhit(), 0);
        const auto& keys = plat::machine().keys;
        EXPECT_EQ(keys.size(), c.kept);
        EXPECT_EQ(plat::machine().screen.bells() - bells, c.bell ? 1u : 0u);
        EXPECT_TRUE(std::equal(keys.begin(), keys.end(), c.paste.begin())) << "the first ones kept";
        plat::machine().front.reset();
    }
}

TEST(DosApi, CprintfWritesEveryFormattedByteNulIncluded) {
    plat::reset_headless();
    dos::window(1, 1, 80, 24);
    EXPECT_EQ(dos::cprintf("%c%c%c", 'a', 0, 'b'), 3);
    const auto& s = plat::machine().screen;
    EXPECT_EQ(s.at(0, 0).ch, 'a');
    EXPECT_EQ(s.at(1, 0).ch, 0);
    EXPECT_EQ(s.at(2, 0).ch, 'b');
    EXPECT_EQ(dos::wherex(), 4);
    // Long output is written whole.
    std::string big(300, 'z');
    EXPECT_EQ(dos::cprintf("%s", big.c_str()), 300);
    EXPECT_EQ(dos::wherey(), 4);
    EXPECT_EQ(dos::wherex(), 64);
}

// One and two characters, the shapes of the program's byte output, give the bytes as passed:
// NUL, bytes above 0x7F and a '%' included, and the cursor moves by each.
TEST(DosApi, CprintfOfCharactersWritesThemAsBytes) {
    struct Case {
        int a, b; // b < 0: "%c" alone
        const char* bytes;
        int count;
    } cases[] = {
        {'x', -1, "x", 1},        {0, -1, "\0", 1},   {0xB0, -1, "\xB0", 1},
        {'%', -1, "%", 1},        {'a', 0, "a\0", 2}, {0xD6, 0xD0, "\xD6\xD0", 2},
        {0x1FF, 'q', "\xFFq", 2},
    };
    for (const Case& c : cases) {
        plat::reset_headless();
        dos::window(1, 1, 80, 24);
        const int n = c.b < 0 ? dos::cprintf("%c", c.a) : dos::cprintf("%c%c", c.a, c.b);
        EXPECT_EQ(n, c.count) << c.a;
        const auto& s = plat::machine().screen;
        for (int k = 0; k < c.count; ++k)
            EXPECT_EQ(s.at(k, 0).ch, uint8_t(c.bytes[k])) << c.a << " byte " << k;
        EXPECT_EQ(dos::wherex(), 1 + c.count);
    }
}

TEST(DosApi, DisplaySystemAnswersOnInterrupt2F) {
    plat::reset_headless(true);
    dos::REGS16 r{0xE6A7, 0, 0, 0x7A57, 0, 0}, out{};
    dos::int86(0x2F, &r, &out);
    EXPECT_EQ(out.ax, 0x7A57);
    plat::reset_headless(false);
    dos::int86(0x2F, &r, &out);
    EXPECT_NE(out.ax, 0x7A57);
}

} // namespace
