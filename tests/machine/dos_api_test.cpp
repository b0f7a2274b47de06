// The DOS API over a headless machine: the tick clock, the keyboard buffer, console calls
// reaching the cells, and the display system through interrupt 0x2F.
#include <gtest/gtest.h>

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
        {54'000'000, 0},               // one tick is about 54.9 ms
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
    for (uint8_t k : {uint8_t('a'), uint8_t(0), uint8_t(0x2D), uint8_t(0x0D)}) keys.push_back(k);
    EXPECT_NE(dos::kbhit(), 0);
    EXPECT_EQ(dos::getch(), 'a');
    EXPECT_EQ(dos::getch(), 0);
    EXPECT_EQ(dos::getch(), 0x2D);
    EXPECT_EQ(dos::getch(), 0x0D);
    EXPECT_EQ(dos::kbhit(), 0);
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
