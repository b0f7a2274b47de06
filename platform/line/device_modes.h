// The modes each open serial device had before this program changed them, kept where a signal
// handler can reach them, so that every way out gives them back.
#pragma once

#include <termios.h>

#include "line/line.h"

namespace plat {

// Notes fd's modes as found; returns a slot for forget_device_modes, -1 when all are taken.
int remember_device_modes(int fd, const termios& found);
// Gives slot's device its modes back and forgets it (the descriptor is about to close).
void give_back_device_modes(int slot);
// give_back_all_device_modes() (line.h) walks every slot.

} // namespace plat
