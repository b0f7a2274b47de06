// Exact serial speeds with termios2.
#include "line/device_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace plat {

// Changes the rate by reading the kernel's termios2, altering only the speed fields and writing it
// back, so the other settings survive; without termios2 the functions answer false and 0.
bool set_exact_speed(int fd, uint32_t baud) {
#if defined(TCGETS2) && defined(BOTHER)
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0) return false;
    // Read back, because a driver may accept the request yet settle on another rate.
    termios2 check{};
    return ioctl(fd, TCGETS2, &check) == 0 && check.c_ospeed == baud;
#else
    (void)fd;
    (void)baud;
    return false;
#endif
}

uint32_t device_speed(int fd) {
#if defined(TCGETS2)
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
#else
    (void)fd;
    return 0;
#endif
}

} // namespace plat
