// The clock-watching program's wake-ups: every tick until its reactions show a steady period,
// then at each reaction's tick only.
#include "machine/clock_wake.h"

#include <algorithm>

namespace plat {

int64_t ClockWake::wake_tick(int64_t next_tick) const {
    if (count_ < 3) return next_tick;
    const int64_t period = reactions_[2] - reactions_[1];
    if (period < 2 || reactions_[1] - reactions_[0] != period) return next_tick;
    return std::max(next_tick, reactions_[2] + period);
}

void ClockWake::woke(int64_t tick, bool for_tick) {
    woke_at_ = tick;
    woke_for_tick_ = for_tick;
}

void ClockWake::before_wait(bool output, bool other_events) {
    if (woke_at_ < 0) return;
    const int64_t tick = woke_at_;
    woke_at_ = -1;
    if (!woke_for_tick_ || other_events) {
        count_ = 0;
        return;
    }
    if (!output) return;
    if (count_ == 3) {
        reactions_[0] = reactions_[1];
        reactions_[1] = reactions_[2];
        count_ = 2;
    }
    reactions_[count_++] = tick;
}

} // namespace plat
