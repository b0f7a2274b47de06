// Wake-ups for a program that watches the clock: every tick until its reactions come a steady
// number of ticks apart, then at each; anything else happening starts over.
#include "machine/clock_wake.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Waits as the idle wait does, the program reacting (output) at the ticks react() says; the
// ticks it was woken at.
std::vector<int64_t> wakes(plat::ClockWake& w, int64_t from, int64_t until,
                           const std::function<bool(int64_t)>& react) {
    std::vector<int64_t> at;
    for (int64_t next = from; next <= until;) {
        const int64_t tick = w.wake_tick(next);
        if (tick > until) break;
        w.woke(tick, true);
        at.push_back(tick);
        w.before_wait(react(tick), false);
        next = tick + 1;
    }
    return at;
}

TEST(ClockWake, EveryTickUntilTheReactionsAreSteadyThenAtEach) {
    plat::ClockWake w;
    // Once a second: ticks 19, 37, 55, ... (18 apart after the first).
    auto second = [](int64_t t) { return t >= 19 && (t - 19) % 18 == 0; };
    const std::vector<int64_t> at = wakes(w, 1, 109, second);
    std::vector<int64_t> expected;
    for (int64_t t = 1; t <= 55; ++t)
        expected.push_back(t); // three reactions to learn the period
    for (int64_t t : {73, 91, 109})
        expected.push_back(t);
    EXPECT_EQ(at, expected);
}

TEST(ClockWake, AReactionThatComesLaterIsNotMissed) {
    plat::ClockWake w;
    wakes(w, 1, 30, [](int64_t t) { return t % 10 == 0; });
    EXPECT_EQ(w.wake_tick(31), 40);
    // No reaction at its tick: woken at every tick after it, so that a later one is found.
    w.woke(40, true);
    w.before_wait(false, false);
    for (int64_t t = 41; t < 52; ++t) {
        EXPECT_EQ(w.wake_tick(t), t);
        w.woke(t, true);
        w.before_wait(false, false);
    }
}

TEST(ClockWake, AnythingElseHappeningStartsOver) {
    struct Case {
        const char* what;
        bool for_tick, other_events;
    } cases[] = {{"received bytes or keys", true, true}, {"woken by something else", false, false}};
    for (const Case& c : cases) {
        plat::ClockWake w;
        wakes(w, 1, 30, [](int64_t t) { return t % 10 == 0; });
        ASSERT_EQ(w.wake_tick(31), 40) << c.what;
        w.woke(33, c.for_tick);
        w.before_wait(true, c.other_events);
        EXPECT_EQ(w.wake_tick(34), 34) << c.what;
    }
}

TEST(ClockWake, AProgramThatReactsEveryTickIsWokenEveryTick) {
    plat::ClockWake w;
    const std::vector<int64_t> at = wakes(w, 1, 20, [](int64_t) { return true; });
    EXPECT_EQ(at.size(), 20u);
}

} // namespace
