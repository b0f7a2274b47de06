// Memory figures under AddressSanitizer: freed blocks wait in its quarantine (256 MB by
// default) before they are reused, which reads as growth. The programs whose memory a test
// measures run without it (the sanitizer still sees overflows and leaks); a build without the
// sanitizer ignores the setting.
#pragma once

#include <cstdlib>
#include <string>

namespace stress {

// ASAN_OPTIONS as inherited, with the quarantine switched off.
inline std::string bounded_asan_options() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited ? inherited : "";
    if (!options.empty()) options += ":";
    return options + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

} // namespace stress
