// The line capture as the machine starts it: from PEMRA_CAPTURE at boot, before the lines.
#pragma once

#include <cstdint>

namespace plat {

// Opens the capture file PEMRA_CAPTURE names, when it is set; a file that cannot be opened
// ends the program with a message naming it (exit status 1). The lines are wrapped with
// capture_tap() (line.h) as they are wired.
void open_capture_from_env(int64_t start_ns);

} // namespace plat
