// The PC's tick clock: 18.2 ticks a second since the program started.
#pragma once

#include <cstdint>

namespace plat {

// The tick at since_start_ns after the start.
constexpr int64_t tick_at(int64_t since_start_ns) {
    return since_start_ns / 1000 * 182 / 10'000'000;
}
// The first time after the start (to the microsecond) at which the tick is `tick`.
constexpr int64_t tick_start_ns(int64_t tick) {
    return (tick * 10'000'000 + 181) / 182 * 1000;
}

} // namespace plat
