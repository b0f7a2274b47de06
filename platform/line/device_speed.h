// Exact line speeds on a serial device through the kernel's termios2 (BOTHER), kept in a file
// of its own because the kernel's termios header and the C library's cannot meet.
#pragma once

#include <cstdint>

namespace plat {

// Sets the device's input and output rate to baud exactly; false when it cannot.
bool set_exact_speed(int fd, uint32_t baud);
// The output rate the device is set to, exact where the kernel knows it; 0 when unknown.
uint32_t device_speed(int fd);

} // namespace plat
