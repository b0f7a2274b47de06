// Standard output and standard error on the screen: a stdio cookie stream that writes each
// byte through the BIOS teletype into the cells, so messages appear at the cursor.
#include "machine/stdio_screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "machine/internal.h"
#include "machine/machine.h"

namespace plat {

namespace {

ssize_t screen_write(void*, const char* buf, size_t size) {
    Machine& m = machine();
    for (size_t i = 0; i < size; ++i)
        m.screen.tty_put(static_cast<unsigned char>(buf[i]));
    note_activity();
    check_break();
    return ssize_t(size);
}

bool same_terminal(int fd, int tty_fd) {
    struct stat a, b;
    if (!isatty(fd) || fstat(fd, &a) != 0 || fstat(tty_fd, &b) != 0) return false;
    return S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

void reroute(FILE*& stream, int fd, int tty_fd) {
    if (!same_terminal(fd, tty_fd)) return;
    cookie_io_functions_t io{};
    io.write = screen_write;
    FILE* f = fopencookie(nullptr, "w", io);
    if (!f) return;
    fflush(stream);
    setvbuf(f, nullptr, _IONBF, 0);
    stream = f;
}

} // namespace

void route_stdio_to_screen(int tty_fd) {
    reroute(stdout, STDOUT_FILENO, tty_fd);
    reroute(stderr, STDERR_FILENO, tty_fd);
}

} // namespace plat
