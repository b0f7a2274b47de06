// The program's main loop run headless to one of its endings: the receive buffer overflowing
// clears the screen, says so and ends with status 99.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "common.h"
#include "machine/machine.h"
#include "selfcheck.h"
#include "support/memory_line.h"

int serial6_main();

namespace {

// A terminal whose every read takes a second of the machine's time: meanwhile the line's bytes
// keep coming, more than the loop takes. After `give_up` reads it types Alt-X, so that a loop
// that never overflows still ends.
class SlowTerminal : public plat::Frontend {
  public:
    explicit SlowTerminal(int give_up) : give_up_(give_up) {}
    void pump_input(std::deque<uint8_t>& keys, plat::TermEvents&, int64_t) override {
        plat::advance_test_time(1'000'000'000);
        if (++reads == give_up_) keys.insert(keys.end(), {0, dos::key::alt_letter('X')});
    }
    int input_fd() const override { return -1; }
    int64_t input_deadline_ns() const override { return INT64_MAX; }
    void present(const plat::Screen&, const plat::Display&) override {}
    void give_back() override {}
    bool shows_pairs() const override { return true; }
    int reads = 0;

  private:
    int give_up_;
};

TEST(MainLoop, AnOverflowingReceiveBufferEndsTheProgramWithStatus99) {
    plat::reset_headless();
    pemra::ResetProgram();
    plat::set_test_time(1'000'000'000);
    // COM2 at 9600 bits/s, as the program is configured without a pemra.cfg.
    plat::machine().pc.wire(2, std::make_unique<support::MemoryLine>("a line of text\r\n", true));
    auto front = std::make_unique<SlowTerminal>(100'000);
    SlowTerminal* terminal = front.get();
    plat::machine().front = std::move(front);

    ::testing::internal::CaptureStderr();
    const int status = serial6_main();
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_LT(terminal->reads, 100'000) << "the loop kept up: no overflow";
    EXPECT_EQ(status, 99);
    EXPECT_EQ(said, "\nBuffer Overflow.\n");
    const plat::Screen& screen = plat::machine().screen;
    for (int row = 0; row < plat::Screen::kRows; ++row)
        for (int col = 0; col < plat::Screen::kCols; ++col)
            ASSERT_EQ(screen.at(col, row).ch, ' ') << "not cleared at " << col << "," << row;
    plat::machine().front.reset();
}

} // namespace
