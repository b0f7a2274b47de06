// The idle hook of the test build of pemra: PEMRA_TEST_CRASH=segv faults on a page that may not
// be touched, PEMRA_TEST_CRASH=stack recurses until the stack is gone. Either happens once the
// screen is drawn on the borrowed terminal, at the program's first idle moment.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Each frame keeps a buffer the optimiser cannot drop, so every call costs stack.
int Deeper(int depth) {
    if (depth < 0) return 0; // never: the stack runs out long before
    volatile char frame[1024];
    frame[0] = char(depth);
    return Deeper(depth + 1) + frame[0];
}

} // namespace

extern "C" void pemra_idle_hook() {
    const char* what = std::getenv("PEMRA_TEST_CRASH");
    if (what == nullptr) return;
    if (std::strcmp(what, "segv") == 0) {
        void* page =
            ::mmap(nullptr, size_t(::getpagesize()), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) *static_cast<volatile int*>(page) = 1;
    } else if (std::strcmp(what, "stack") == 0) {
        std::exit(Deeper(0));
    }
}
