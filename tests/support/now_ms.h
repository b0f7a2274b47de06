// The tests' one clock for bounded waits: milliseconds on the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace support {

inline int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace support
