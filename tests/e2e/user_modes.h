// The terminal modes of a user who has changed a few from the kernel's defaults, so that a test
// can tell "given back as they were" from "reset to the defaults".
#pragma once

#include <termios.h>

namespace e2e {

inline struct termios user_modes(struct termios t) {
    t.c_iflag &= ~tcflag_t(IXON | IMAXBEL);
    t.c_iflag |= IXANY;
    t.c_oflag &= ~tcflag_t(ONLCR);
    t.c_lflag &= ~tcflag_t(ECHOCTL | ECHOKE);
    t.c_lflag |= ECHOPRT;
    t.c_cc[VINTR] = 0x14;  // Ctrl-T
    t.c_cc[VERASE] = 0x08; // Ctrl-H
    t.c_cc[VMIN] = 4;
    t.c_cc[VTIME] = 3;
    return t;
}

} // namespace e2e
