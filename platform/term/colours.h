// The PC's colour order (blue = 1, red = 4) against the ANSI order of terminals (red = 1,
// blue = 4), and a PC colour as a terminal's colour number.
#pragma once

#include <cstdint>

namespace plat::term {

constexpr uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI number of PC colour c (0 to 15): the bright eight above 7 on a terminal with 16
// colours, the base eight on one with 8.
constexpr int ansi_colour(int c, bool colours16) {
    return kPcToAnsi[c & 7] + (colours16 && c >= 8 ? 8 : 0);
}

} // namespace plat::term
