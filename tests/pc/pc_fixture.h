// A PC with a test line on COM1 or COM2, register helpers, and a receive handler in the
// program's style (one IIR read, one RBR read when it says received data, end of interrupt).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/pc.h"
#include "support/memory_line.h"

namespace pctest {

using support::MemoryLine;

constexpr uint16_t kCom1 = 0x3F8, kCom2 = 0x2F8;
constexpr uint16_t kPicCmd = 0x20, kPicMask = 0x21;
enum : uint16_t {
    RBR = 0,
    THR = 0,
    DLL = 0,
    IER = 1,
    DLM = 1,
    IIR = 2,
    LCR = 3,
    MCR = 4,
    LSR = 5,
    MSR = 6,
    SCR = 7
};

constexpr int64_t kMs = 1'000'000;

// One character's time: start bit, data bits, parity bit, stop bits (1.5 as 3 halves).
constexpr int64_t char_ns(int divisor, int data_bits, bool parity, int stop_halves) {
    return (2 * (1 + data_bits + (parity ? 1 : 0)) + stop_halves) * int64_t(divisor) *
           1'000'000'000 / (2 * 115200);
}
constexpr int64_t kChar9600 = char_ns(12, 8, false, 2); // 8N1 at 9600 bit/s

// The receive handler: plain function with its state in statics, as a vector holds it.
struct Handler {
    static plat::Pc* pc;
    static uint16_t base;
    static std::vector<uint8_t> got;
    static int calls;
    static int depth, max_depth;
    static bool send_eoi;
    static bool if_seen_set;    // the interrupt flag was set on some entry
    static int64_t nested_time; // when non-zero: calls pc->safe_point(nested_time) inside
    static void reset(plat::Pc* p, uint16_t b);
    static void isr();
};

class PcFixture : public ::testing::Test {
  protected:
    plat::Pc pc;
    MemoryLine* line = nullptr;
    uint16_t base = kCom1;
    int64_t now = 1'000 * kMs;

    // Wires a fresh test line to COM1 or COM2.
    MemoryLine* wire(int com = 1);
    uint8_t rd(uint16_t offset) { return pc.in(uint16_t(base + offset)); }
    void wr(uint16_t offset, uint8_t v) { pc.out(uint16_t(base + offset), v); }
    void program(uint16_t divisor, uint8_t lcr);
    // What the driver does to receive: handler on both vectors, OUT2, DTR, RTS, IER 1, unmask.
    void start_reception();
    void at(int64_t t) {
        now = t;
        pc.safe_point(now);
    }
    // From the hardware's present, which fruitless status polls may have moved on.
    void advance(int64_t dt) { at(std::max(now, pc.clock_ns()) + dt); }
};

} // namespace pctest
