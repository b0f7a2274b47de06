// How long the stress tests run: short by default, as CI runs them; longer when a variable
// says so (tools/soak and tools/load set them).
#pragma once

#include <cstdlib>
#include <string>

namespace stress {

// The number of seconds in the variable, or fallback when it is unset or not a positive number.
inline int seconds_from_env(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v <= 0 || v > 24 * 3600) return fallback;
    return int(v);
}

// A line's far end staying silent (PEMRA_STALL_SECONDS), the soak (PEMRA_SOAK_SECONDS), the
// server's load (PEMRA_LOAD_SECONDS).
inline int stall_seconds() {
    return seconds_from_env("PEMRA_STALL_SECONDS", 3);
}
inline int soak_seconds() {
    return seconds_from_env("PEMRA_SOAK_SECONDS", 40);
}
inline int load_seconds() {
    return seconds_from_env("PEMRA_LOAD_SECONDS", 20);
}

} // namespace stress
