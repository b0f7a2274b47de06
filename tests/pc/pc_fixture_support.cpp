// The fixture's wiring and register sequences, and the test receive handler.
#include "pc/pc_fixture.h"

namespace pctest {

// Tests wire a line first, which sets the port base and clears the handler's record, then program
// the UART and start reception. From then on a safe point can run the handler, which gathers bytes
// in statics that outlive each fixture.
plat::Pc* Handler::pc = nullptr;
uint16_t Handler::base = kCom1;
std::vector<uint8_t> Handler::got;
int Handler::calls = 0;
int Handler::depth = 0;
int Handler::max_depth = 0;
bool Handler::send_eoi = true;
bool Handler::if_seen_set = false;
int64_t Handler::nested_time = 0;

void Handler::reset(plat::Pc* p, uint16_t b) {
    pc = p;
    base = b;
    got.clear();
    calls = 0;
    depth = max_depth = 0;
    send_eoi = true;
    if_seen_set = false;
    nested_time = 0;
}

void Handler::isr() {
    ++calls;
    if (++depth > max_depth) max_depth = depth;
    if (pc->interrupts_enabled()) if_seen_set = true;
    pc->disable();
    if ((pc->in(uint16_t(base + IIR)) & 7) == 4) got.push_back(pc->in(uint16_t(base + RBR)));
    if (nested_time) {
        pc->enable(); // a handler that enables interrupts is still not entered again
        pc->safe_point(nested_time);
    }
    if (send_eoi) pc->out(kPicCmd, 0x20);
    --depth;
}

MemoryLine* PcFixture::wire(int com) {
    auto l = std::make_unique<MemoryLine>();
    line = l.get();
    base = com == 1 ? kCom1 : kCom2;
    pc.wire(com, std::move(l));
    Handler::reset(&pc, base);
    pc.safe_point(now);
    return line;
}

void PcFixture::program(uint16_t divisor, uint8_t lcr) {
    // Bit 7 of LCR turns offsets 0 and 1 into the divisor latch; lcr must have it clear to bring
    // RBR and IER back.
    wr(LCR, 0x80);
    wr(DLL, uint8_t(divisor));
    wr(DLM, uint8_t(divisor >> 8));
    wr(LCR, lcr);
}

void PcFixture::start_reception() {
    pc.setvect(0x0B, Handler::isr);
    pc.setvect(0x0C, Handler::isr);
    wr(MCR, 0x0B);
    wr(IER, 0x01);
    // Clears IRQ4's mask bit for COM1 or IRQ3's for COM2: 0xB8 becomes 0xA8 or 0xB0.
    pc.out(kPicMask, uint8_t(pc.in(kPicMask) & (base == kCom1 ? 0xEF : 0xF7)));
}

} // namespace pctest
