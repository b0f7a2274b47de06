// The termios settings of a serial device for the UART's line format: raw bytes, data bits,
// parity, stop bits, and the standard rate nearest to the programmed one.
#pragma once

#include <termios.h>

#include <cstdint>

#include "line/line.h"

namespace plat {

struct StandardRate {
    uint32_t baud;
    speed_t code;
};

// The standard rate closest to baud, by ratio.
StandardRate nearest_rate(uint32_t baud);

// Turns t into the settings for format, at nearest_rate(format.baud).
void make_device_termios(termios& t, const LineFormat& format);

} // namespace plat
