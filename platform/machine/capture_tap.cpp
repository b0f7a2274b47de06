// Starting the line capture from the environment.
#include "machine/capture_tap.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "line/line.h"
#include "machine/machine.h"

namespace plat {

// Passes the file named by PEMRA_CAPTURE to open_capture() with now_ns() as its clock; a variable
// unset or empty opens nothing, and a failure ends the process.
void open_capture_from_env(int64_t start_ns) {
    const char* path = std::getenv("PEMRA_CAPTURE");
    if (!path || !*path) return;
    std::string error;
    if (!open_capture(
            path, [] { return now_ns(); }, start_ns, error)) {
        fprintf(stderr, "pemra: PEMRA_CAPTURE: %s\n", error.c_str());
        std::exit(1);
    }
}

} // namespace plat
