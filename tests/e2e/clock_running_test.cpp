// Slow: a game's clock left running in client mode, its panel read once a second. It steps
// by exactly one second each time and keeps doing so after the move that hands it over; the
// default run watches a few seconds, PEMRA_CLOCK_SECONDS longer (ctest -L bench: a minute,
// with the intervals between the steps checked too).
#include <chrono>
#include <cstdlib>
#include <vector>

#include "pemra_fixture.h"

namespace e2e {
namespace {

class SlowClockTest : public PemraTest {
  protected:
    // The clock shown in a panel (row 23 red's, row 1 black's), in seconds.
    int shown_seconds(int row) {
        const std::string text = row_text(row).substr(0, 6); // " MM:SS"
        return std::atoi(text.c_str()) * 60 + std::atoi(text.c_str() + 4);
    }
    // Watches the panel for `seconds` steps: each is one second less than the one before, and
    // comes within two seconds; the times between the steps, in milliseconds.
    std::vector<double> watch(int row, int seconds) {
        std::vector<double> intervals;
        int last = shown_seconds(row);
        auto at = std::chrono::steady_clock::now();
        for (int step = 0; step < seconds; ++step) {
            const bool stepped = wait_for([&] { return shown_seconds(row) != last; },
                                          "the clock's next second", 2000);
            EXPECT_TRUE(stepped) << "after " << step << " steps at " << last << " s";
            if (!stepped) break;
            const auto now = std::chrono::steady_clock::now();
            EXPECT_EQ(shown_seconds(row), last - 1) << describe();
            last = shown_seconds(row);
            intervals.push_back(std::chrono::duration<double, std::milli>(now - at).count());
            at = now;
        }
        return intervals;
    }
};

TEST_F(SlowClockTest, ThePanelCountsOnceASecondAndGoesOnAfterTheMove) {
    const char* env = std::getenv("PEMRA_CLOCK_SECONDS");
    const int seconds = env ? std::atoi(env) : 4;
    const bool timed = seconds >= 30;
    ASSERT_TRUE(start_terminal());
    ASSERT_TRUE(enter_client_mode());
    ASSERT_TRUE(peer().send("Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620\r\n"));
    ASSERT_TRUE(wait_for([&] { return shown_seconds(23) == 899; }, "red's clock running", 5000));

    std::vector<double> intervals = watch(23, seconds / 2);
    ASSERT_TRUE(peer().send("Game 7 Alpha x Beta 1 H2-E2 850 900 0 1500 1620\r\n"));
    ASSERT_TRUE(wait_for([&] { return shown_seconds(1) == 899; }, "black's clock running", 5000));
    EXPECT_EQ(shown_seconds(23), 850) << "red's clock stands at the reported time";
    const std::vector<double> after = watch(1, seconds - seconds / 2);
    EXPECT_EQ(shown_seconds(23), 850);
    // The first step after each start is timed from an arbitrary point; the rest are 18 ticks
    // (989 ms) apart.
    if (timed && !intervals.empty() && !after.empty()) {
        intervals.erase(intervals.begin());
        intervals.insert(intervals.end(), after.begin() + 1, after.end());
        for (double ms : intervals) {
            EXPECT_GT(ms, 989 - 100);
            EXPECT_LT(ms, 989 + 100);
        }
    }
}

} // namespace
} // namespace e2e
