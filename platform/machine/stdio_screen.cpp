// Standard output and standard error on the screen: a stdio cookie stream that writes each
// byte through the BIOS teletype into the cells, so messages appear at the cursor.
#include "machine/stdio_screen.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "machine/internal.h"
#include "machine/machine.h"

namespace plat {

namespace {

ssize_t screen_write(void*, const char* buf, size_t size) {
    Machine& m = machine();
    // Text-mode streams: a line end is CR LF on the screen.
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n') m.screen.tty_put('\r');
        m.screen.tty_put(static_cast<unsigned char>(buf[i]));
    }
    note_activity();
    check_break();
    return ssize_t(size);
}

// The console is opened on the controlling terminal, so a stream is "the same terminal" when
// it is that controlling terminal (an fd opened through /dev/tty has another device number).
bool same_terminal(int fd, int tty_fd) {
    if (!isatty(fd) || !isatty(tty_fd)) return false;
    const pid_t session = getsid(0);
    return session >= 0 && tcgetsid(fd) == session && tcgetsid(tty_fd) == session;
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
