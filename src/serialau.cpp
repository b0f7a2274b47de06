// The serial driver: finding and programming the UART, the receive interrupt with its ring
// buffer, and polled sending with the CTS handshake.
#include "common.h"

namespace pemra {

serial* pcomport = nullptr;
volatile int16_t SError = 0;
volatile uint16_t startbuf = 0, endbuf = 0;
int16_t portbase = 0;
isr_t oldvects[2] = {nullptr, nullptr};

namespace {

constexpr uint16_t kRingSize = 16384;
constexpr uint16_t kRingMask = kRingSize - 1;

// Written by com_int only; read by operator>> only after it has read endbuf.
volatile uint8_t ccbuf[kRingSize];

// Set once setvects has saved the old vectors, so that resvects never writes unsaved ones.
bool vects_saved = false;

// UART registers, as offsets from portbase.
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5,
                   MSR = 6;
// The master 8259.
constexpr uint16_t PIC_CMD = 0x20, PIC_MASK = 0x21;

uint16_t Reg(uint16_t offset) {
    return static_cast<uint16_t>(uint16_t(portbase) + offset);
}

} // namespace

// ---- set-up and teardown ----------------------------------------------------------------------

serial::serial(int Port, int Speed, int Parity, int Bits, int StopBit) {
    flag = 0;
    if (SetPort(Port) != 0) flag = -1;
    if (SetSpeed(Speed) != 0) flag = -1;
    if (SetOthers(Parity, Bits, StopBit) != 0) flag = -1;
    if (flag == 0) init_serial();
}

serial::~serial() {
    comm_off();
    resvects();
}

int serial::SetPort(int Port) {
    uint16_t offset;
    if (Port == 1)
        offset = 0;
    else if (Port == 2)
        offset = 2;
    else
        return -1;
    uint16_t base = peek(0x0040, offset);
    if (base == 0) return -1;
    portbase = static_cast<int16_t>(base);
    return 0;
}

int serial::SetSpeed(int Speed) {
    if (Speed == 0) return -1;
    // Truncated 32-bit quotient, low 16 bits programmed; no check that it divides exactly.
    int32_t divisor = int32_t(115200) / int32_t(Speed);
    if (portbase == 0) return -1;
    disable();
    uint8_t lcr = inportb(Reg(LCR));
    outportb(Reg(LCR), uint8_t(lcr | 0x80));
    outportb(Reg(DLL), uint8_t(divisor & 0xFF));
    outportb(Reg(DLM), uint8_t((divisor >> 8) & 0xFF));
    outportb(Reg(LCR), lcr);
    enable();
    return 0;
}

int serial::SetOthers(int Parity, int Bits, int StopBit) {
    if (portbase == 0) return -1;
    if (Bits < 5 || Bits > 8) return -1;
    if (StopBit != 1 && StopBit != 2) return -1;
    if (Parity != 0 && Parity != 8 && Parity != 24) return -1;
    uint8_t lcr = uint8_t((Bits - 5) | (StopBit == 2 ? 0x04 : 0) | Parity);
    disable();
    outportb(Reg(LCR), lcr);
    enable();
    return 0;
}

void serial::init_serial() {
    startbuf = 0;
    endbuf = 0;
    setvects();
    comm_on();
}

void serial::comm_off() {
    i_disable();
}

void setvects() {
    oldvects[0] = getvect(0x0B);
    oldvects[1] = getvect(0x0C);
    vects_saved = true;
    setvect(0x0B, com_int);
    setvect(0x0C, com_int);
}

void resvects() {
    if (!vects_saved) return;
    setvect(0x0B, oldvects[0]);
    setvect(0x0C, oldvects[1]);
    vects_saved = false;
}

void comm_on() {
    // The interrupt line follows the base address: 0x3F8 is on IRQ4, any other base on IRQ3.
    int pnum = uint16_t(portbase) == 0x3F8 ? 1 : 2;
    i_enable(pnum);
    outportb(Reg(MCR), uint8_t(inportb(Reg(MCR)) | 0x01 | 0x02)); // DTR, RTS
}

void i_enable(int pnum) {
    disable();
    outportb(Reg(MCR), uint8_t(inportb(Reg(MCR)) | 0x08)); // OUT2
    outportb(Reg(IER), 0x01);                              // received data only
    uint8_t mask = inportb(PIC_MASK);
    outportb(PIC_MASK, uint8_t(pnum == 1 ? (mask & 0xEF) : (mask & 0xF7)));
    enable();
}

void i_disable() {
    if (portbase == 0) return; // no port: nothing was ever switched on
    disable();
    outportb(PIC_MASK, uint8_t(inportb(PIC_MASK) | 0x08 | 0x10)); // IRQ3 and IRQ4
    outportb(Reg(IER), 0x00);
    outportb(Reg(MCR), uint8_t(inportb(Reg(MCR)) & ~0x08)); // OUT2 off, DTR and RTS kept
    enable();
}

// ---- receive ----------------------------------------------------------------------------------

// Entered with interrupts disabled, one byte per interrupt. The machine restores the interrupt
// flag when the handler returns, as the return from an interrupt does, so no handler is ever
// entered again before this one has returned.
void com_int() {
    disable();
    if ((inportb(Reg(IIR)) & 7) == 4) {
        uint16_t slot = endbuf;
        uint16_t next = uint16_t((slot + 1) & kRingMask);
        if (next == startbuf) SError = 1;
        ccbuf[slot] = inportb(Reg(RBR));
        endbuf = next; // after the byte: a reader that sees the index sees the byte
    }
    outportb(PIC_CMD, 0x20); // non-specific end of interrupt
}

serial& serial::operator>>(char& ch) {
    uint16_t start = startbuf;
    if (endbuf == start) {
        ch = char(0xFF);
    } else {
        ch = char(ccbuf[start]);
        startbuf = uint16_t((start + 1) & kRingMask);
    }
    return *this;
}

void ResetRing() {
    for (auto& b : ccbuf)
        b = 0;
    startbuf = 0;
    endbuf = 0;
}

// ---- send -------------------------------------------------------------------------------------

serial& serial::operator<<(char x) {
    if (portbase == 0) return *this; // no port found: ports 0 to 6 are not ours
    outportb(Reg(MCR), 0x0B);        // DTR, RTS, OUT2
    int32_t timeout = 0xFFFF;
    while ((inportb(Reg(MSR)) & 0x10) == 0) // CTS
        if (--timeout == 0) return *this;
    timeout = 0xFFFF;
    while ((inportb(Reg(LSR)) & 0x20) == 0) // THRE
        if (--timeout == 0) return *this;
    disable();
    outportb(Reg(THR), uint8_t(x));
    enable();
    return *this;
}

serial& serial::operator<<(const char* string) {
    for (const char* p = string; *p != '\0'; ++p)
        *this << *p;
    return *this;
}

} // namespace pemra
