// Slow: an idle program gives its time back. Sits for ten seconds in terminal mode and
// measures the processor time it used meanwhile.
#include "pemra_fixture.h"

namespace e2e {
namespace {

class SlowIdleTest : public PemraTest {};

TEST_F(SlowIdleTest, TerminalModeUsesAlmostNoProcessorTimeWhileNothingHappens) {
    ASSERT_TRUE(start_terminal());
    // Start-up is over once a typed key has gone out and the line's answer is on the screen.
    keys("x");
    ASSERT_TRUE(wait_peer_bytes("x"));
    ASSERT_TRUE(peer().send("ready"));
    ASSERT_TRUE(wait_screen_text(2, "ready"));

    double before = cpu_seconds();
    ASSERT_GE(before, 0) << "no processor times for the program";
    pump_for(10000); // the measured stretch: nothing typed, nothing received
    double used = cpu_seconds() - before;
    EXPECT_TRUE(running()) << describe();
    EXPECT_LT(used, 0.1) << "seconds of processor time in ten idle seconds";
}

} // namespace
} // namespace e2e
