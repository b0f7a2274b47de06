// Checking a device path: its kind, and whether it is the terminal the program runs on.
#include "line/device_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    return "not a device";
}

// The controlling terminal's device number from /proc/self/stat (field 7), 0 for none.
dev_t controlling_terminal() {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name in field 2 is in parentheses and may hold anything: count from the last.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    unsigned tty = 0;
    if (std::sscanf(p + 1, " %c %d %d %d %u", &state, &ppid, &pgrp, &session, &tty) != 5) return 0;
    // Encoded as the kernel's old_encode_dev/new_encode_dev: minor in bits 0-7 and 20-31.
    return makedev((tty >> 8) & 0xFFF, (tty & 0xFF) | ((tty >> 12) & 0xFFF00));
}

} // namespace

bool is_own_terminal(dev_t rdev) {
    if (rdev == makedev(5, 0)) return true; // /dev/tty
    const dev_t ctty = controlling_terminal();
    if (ctty != 0 && rdev == ctty) return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::isatty(fd) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
            return true;
    }
    return false;
}

bool check_device_path(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true; // not plugged in yet
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        error = path + " is " + kind_of(st.st_mode) + ", not a serial device";
        return false;
    }
    if (is_own_terminal(st.st_rdev)) {
        error = path + " is the terminal this program runs on, not a line to another machine";
        return false;
    }
    return true;
}

} // namespace plat
