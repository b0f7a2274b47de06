// A fixed table of saved device modes: no allocation and no locks, so that a crash handler may
// walk it.
#include "line/device_modes.h"

#include <signal.h>

namespace plat {

namespace {

constexpr int kSlots = 8;

struct Saved {
    volatile sig_atomic_t fd = -1;
    termios modes{};
};
Saved g_saved[kSlots];

} // namespace

int remember_device_modes(int fd, const termios& found) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_saved[i].fd >= 0) continue;
        g_saved[i].modes = found;
        g_saved[i].fd = fd; // last: a handler sees the slot only once its modes are in
        return i;
    }
    return -1;
}

void give_back_device_modes(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    const int fd = g_saved[slot].fd;
    if (fd < 0) return;
    g_saved[slot].fd = -1;
    ::tcsetattr(fd, TCSANOW, &g_saved[slot].modes);
}

void give_back_all_device_modes() {
    for (int i = 0; i < kSlots; ++i)
        give_back_device_modes(i);
}

} // namespace plat
