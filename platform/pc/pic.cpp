// The master 8259's ports: command words at 0x20, mask register at 0x21.
#include "pc/pic.h"

namespace plat {

void Pic8259::reset() {
    const uint8_t lines = s_.lines; // the devices' request lines are not the chip's to reset
    s_ = State{};
    s_.lines = lines;
}

uint8_t Pic8259::io_read(uint16_t offset) {
    switch (offset) {
    case 0: return s_.read_isr ? s_.isr : s_.irr;
    default: return s_.imr;
    }
}

void Pic8259::io_write(uint16_t offset, uint8_t value) {
    switch (offset) {
    case 0:
        if (value & ICW1) {
            // Initialisation: the chip forgets its state; the vector base is not ours to move.
            s_.isr = 0;
            s_.imr = 0;
            s_.read_isr = false;
            s_.icw4 = value & ICW1_IC4;
            s_.single = value & ICW1_SINGLE;
            s_.icw_next = 2;
        } else if (value & OCW3) {
            if (value & OCW3_RR) s_.read_isr = value & OCW3_RIS;
        } else {
            switch (value & 0xE0) {
            case OCW2_EOI:
            case OCW2_ROT_EOI: end_highest(); break;
            case OCW2_SL_EOI:
            case OCW2_ROT_SL: end_of_interrupt(value & 0x07); break;
            default: break; // priority rotation commands: fixed priority is kept
            }
        }
        break;
    default:
        switch (s_.icw_next) {
        case 2: s_.icw_next = s_.single ? (s_.icw4 ? 4 : 0) : 3; break;
        case 3: s_.icw_next = s_.icw4 ? 4 : 0; break;
        case 4: s_.icw_next = 0; break;
        default: s_.imr = value; break;
        }
        break;
    }
}

} // namespace plat
