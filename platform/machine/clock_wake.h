// When the idle wait wakes for a program that watches the clock: at the next tick, or, once
// its reactions to the clock (output after a tick woke it) have come a steady number of ticks
// apart with nothing else happening, at the tick the next one is due (a reaction that came
// sooner would be seen there, a tick late, and the period learnt again).
#pragma once

#include <cstdint>

namespace plat {

class ClockWake {
  public:
    // The tick the wait should wake at, given the next tick boundary's number.
    int64_t wake_tick(int64_t next_tick) const;
    // The wait ended: at tick `tick`, for that tick (for_tick) or for anything else.
    void woke(int64_t tick, bool for_tick);
    // Before the next wait: what the program did since it woke. Received bytes, keys or a
    // wake for anything but a tick make the pattern start again.
    void before_wait(bool output, bool other_events);

  private:
    int64_t woke_at_ = -1;
    bool woke_for_tick_ = false;
    int64_t reactions_[3] = {}; // the ticks of the last reactions, oldest first
    int count_ = 0;
};

} // namespace plat
