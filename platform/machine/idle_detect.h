// Whether the program is idle at a keyboard check, from what it did since the check before and
// since the last sleep; and when a program that watches the clock must be woken for it.
#pragma once

#include <cstdint>

#include "machine/clock_wake.h"

namespace plat {

class IdleDetect {
  public:
    // A console call or a key taken: the program did something.
    void note_activity() { ++activity_; }
    void note_clock_read() { clock_read_ = true; }

    // At a keyboard check, given the received bytes the program has read so far and the
    // screen's version: true when it looks idle, so that the wait may sleep. A byte the program
    // takes from its own buffer is no platform call, and a byte it takes may show nothing: a
    // pass looks idle only when nothing happened since the check before and every byte
    // received may have been taken, each pass after its check taking at most one.
    bool check(uint64_t delivered, uint64_t screen_version) {
        const uint64_t activity = activity_ + delivered + screen_version;
        if (delivered > delivered_at_check_) untaken_ += delivered - delivered_at_check_;
        delivered_at_check_ = delivered;
        const bool idle = activity == activity_at_check_ && untaken_ == 0;
        activity_at_check_ = activity;
        if (untaken_ > 0) --untaken_; // the pass that follows this check may take one
        if (!idle) clock_read_ = false;
        return idle;
    }

    // Received bytes may still wait in the program's own buffer (as check() bounds them): its
    // passes are taking bytes that fell due before the last time read.
    bool catching_up() const { return untaken_ > 0; }

    // Before a sleep: what the program did since it last woke (output; received bytes or
    // keys waiting), for the clock's wake-ups.
    void before_wait(uint64_t delivered, uint64_t screen_version, bool keys_waiting) {
        clock_wake_.before_wait(activity_ + screen_version != output_at_sleep_,
                                delivered != delivered_at_sleep_ || keys_waiting);
    }
    // Whether the program read the clock since the last keyboard check; forgets it.
    bool take_clock_read() {
        const bool read = clock_read_;
        clock_read_ = false;
        return read;
    }
    // For a program that reads the clock: the tick to wake at, the next tick being next_tick.
    int64_t wake_tick(int64_t next_tick) const { return clock_wake_.wake_tick(next_tick); }
    // The sleep ended at tick `tick`, woken for that tick (for_tick) or for anything else.
    void slept(uint64_t delivered, uint64_t screen_version, int64_t tick, bool for_tick) {
        delivered_at_sleep_ = delivered;
        output_at_sleep_ = activity_ + screen_version;
        clock_wake_.woke(tick, for_tick);
    }

  private:
    uint64_t activity_ = 0;
    bool clock_read_ = false;
    uint64_t activity_at_check_ = 0; // activity, received bytes and screen at the last check
    uint64_t delivered_at_check_ = 0;
    uint64_t untaken_ = 0; // received bytes the program may not have taken yet
    uint64_t delivered_at_sleep_ = 0;
    uint64_t output_at_sleep_ = 0;
    ClockWake clock_wake_;
};

} // namespace plat
