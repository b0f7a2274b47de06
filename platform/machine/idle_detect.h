// Whether the program is idle at a keyboard check, from what it did since the check before and
// since the last sleep.
#pragma once

#include <cstdint>

namespace plat {

class IdleDetect {
  public:
    // A console call or a key taken: the program did something.
    void note_activity() { ++activity_; }
    void note_clock_read() { clock_read_ = true; }

    // At a keyboard check, given the received bytes the program has read so far and the
    // screen's version: true when it looks idle, so that the wait may sleep. A byte the program
    // takes from its own buffer is no platform call: a pass that took one and showed nothing
    // (0xFF reads as "none") looks idle, so every byte received since the last sleep has had a
    // pass of its own before the next sleep.
    bool check(uint64_t delivered, uint64_t screen_version) {
        const uint64_t activity = activity_ + delivered + screen_version;
        const uint64_t received =
            delivered > delivered_at_sleep_ ? delivered - delivered_at_sleep_ : 0;
        const bool idle = activity == activity_at_check_ && ++checks_since_sleep_ > received;
        activity_at_check_ = activity;
        if (!idle) clock_read_ = false;
        return idle;
    }

    // Whether the program read the clock since the last keyboard check; forgets it.
    bool take_clock_read() {
        const bool read = clock_read_;
        clock_read_ = false;
        return read;
    }
    // The sleep ended.
    void slept(uint64_t delivered) {
        checks_since_sleep_ = 0;
        delivered_at_sleep_ = delivered;
    }

  private:
    uint64_t activity_ = 0;
    bool clock_read_ = false;
    uint64_t activity_at_check_ = 0; // activity, received bytes and screen at the last check
    uint64_t checks_since_sleep_ = 0;
    uint64_t delivered_at_sleep_ = 0;
};

} // namespace plat
