// The master 8259 interrupt controller: request, in-service and mask registers, fixed priority,
// end of interrupt. Requests are edge-triggered, as the PC programs the chip.
#pragma once

#include <bit>
#include <cstdint>

#include "pc/io_bus.h"

namespace plat {

class Pic8259 final : public IoDevice {
  public:
    static constexpr uint16_t kBase = 0x20;
    static constexpr uint8_t kPowerOnMask = 0xB8; // timer, keyboard, cascade, floppy unmasked

    // Command port (offset 0) values.
    static constexpr uint8_t ICW1 = 0x10;         // bit 4: initialisation word 1
    static constexpr uint8_t ICW1_IC4 = 0x01;     // an ICW4 follows
    static constexpr uint8_t ICW1_SINGLE = 0x02;  // no ICW3
    static constexpr uint8_t OCW3 = 0x08;         // bit 3 (bit 4 clear): operation word 3
    static constexpr uint8_t OCW3_RR = 0x02;      // read register command
    static constexpr uint8_t OCW3_RIS = 0x01;     // ... of ISR rather than IRR
    static constexpr uint8_t OCW2_EOI = 0x20;     // non-specific end of interrupt
    static constexpr uint8_t OCW2_SL_EOI = 0x60;  // specific end of interrupt, level in bits 0-2
    static constexpr uint8_t OCW2_ROT_EOI = 0xA0; // rotate on non-specific EOI (taken as EOI)
    static constexpr uint8_t OCW2_ROT_SL = 0xE0;  // rotate on specific EOI (taken as specific)

    Pic8259() { reset(); }
    void reset();

    uint8_t io_read(uint16_t offset) override;
    void io_write(uint16_t offset, uint8_t value) override;
    // io_write with the non-specific end of interrupt, which every handler ends with, inline.
    void write(uint16_t offset, uint8_t value) {
        if (offset == 0 && value == OCW2_EOI)
            end_highest();
        else
            io_write(offset, value);
    }

    // The level of an interrupt request line; a rising edge latches the request.
    void set_request(int irq, bool level) {
        const uint8_t bit = uint8_t(1u << irq);
        if (level) {
            if (!(s_.lines & bit)) s_.irr |= bit;
            s_.lines |= bit;
        } else {
            // A request withdrawn before it was acknowledged is not delivered.
            s_.lines &= uint8_t(~bit);
            s_.irr &= uint8_t(~bit);
        }
    }
    // The request the processor would be interrupted with now, -1 for none: the highest-priority
    // unmasked request above every level in service.
    int pending() const {
        const uint8_t requests = s_.irr & uint8_t(~s_.imr);
        if (!requests) return -1;
        const int irq = std::countr_zero(requests);
        if (s_.isr && std::countr_zero(s_.isr) <= irq) return -1;
        return irq;
    }
    // Interrupt acknowledge: the request becomes in service.
    void acknowledge(int irq) {
        const uint8_t bit = uint8_t(1u << irq);
        s_.irr &= uint8_t(~bit);
        s_.isr |= bit;
    }
    void end_of_interrupt(int irq) { s_.isr &= uint8_t(~(1u << irq)); }

    uint8_t irr() const { return s_.irr; }
    uint8_t isr() const { return s_.isr; }

  private:
    void end_highest() {
        s_.isr &= uint8_t(s_.isr - 1); // lowest set bit: the highest priority in service
    }

    struct State {
        uint8_t irr = 0; // requests latched, not yet acknowledged
        uint8_t isr = 0; // levels in service until their end of interrupt
        uint8_t imr = kPowerOnMask;
        uint8_t lines = 0; // present levels of the request lines, for edge detection
        bool read_isr = false;
        int icw_next = 0; // initialisation word expected on the data port next: 2, 3, 4, 0 = none
        bool icw4 = false;
        bool single = false;
    } s_;
};

} // namespace plat
