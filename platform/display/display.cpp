// The display system's functions: 0 presence, 2 HZ mode on, 4 HzPutc, 8 HZ-mode query,
// 9 HZ mode off (used when the program leaves its board screen).
#include "display/display.h"

namespace plat {

bool Display::int2f(dos::REGS16& r) {
    if (r.ax != kMultiplex) return false;
    if (!loaded_) return true; // nobody answers: the registers come back as they went in
    switch (r.bx) {
    case 0:
        if (r.dx == kSignature) r.ax = kSignature;
        break;
    case 2: hz_mode_ = true; break;
    case 4: {
        const int x = r.cx & 0xFF, y = r.cx >> 8;
        if (x < 0 || x + 1 >= Screen::kCols || y >= Screen::kRows) break;
        const uint8_t c1 = uint8_t((r.dx >> 8) + 0x80), c2 = uint8_t((r.dx & 0xFF) + 0x80);
        const uint8_t attr = uint8_t(r.si);
        screen_.at(x, y) = Cell{c1, uint8_t(attr + 0x80)};
        screen_.at(x + 1, y) = Cell{c2, attr};
        screen_.touch();
        break;
    }
    case 8: r.ax = hz_mode_ ? 1 : 0; break;
    case 9: hz_mode_ = false; break;
    default: break;
    }
    return true;
}

} // namespace plat
