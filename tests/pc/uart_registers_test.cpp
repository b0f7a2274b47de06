// The UART's registers as the program sees them: reset values, the divisor latch, interrupt
// identification and its priority, what each read clears, loopback, the OUT2 gate, and what
// the line is told of the format and the modem outputs.
#include <gtest/gtest.h>

#include "pc/pc_fixture.h"

namespace pctest {
namespace {

class UartRegisters : public PcFixture {
  protected:
    void SetUp() override { wire(1); }
};

TEST_F(UartRegisters, ResetValuesAreThoseOfA16450) {
    struct Case {
        uint16_t offset;
        uint8_t value;
    } cases[] = {{IER, 0x00}, {IIR, 0x01}, {LCR, 0x00}, {MCR, 0x00}, {LSR, 0x60}, {MSR, 0xB0}};
    for (const Case& c : cases)
        EXPECT_EQ(rd(c.offset), c.value) << "offset " << c.offset;
    // The modem status comes from the line: down, all inputs low.
    auto down = std::make_unique<MemoryLine>();
    down->is_up = false;
    pc.wire(2, std::move(down));
    base = kCom2;
    EXPECT_EQ(rd(MSR), 0x00);
    EXPECT_EQ(rd(LSR), 0x60);
}

TEST_F(UartRegisters, DivisorLatchTakesOffsetsZeroAndOne) {
    wr(IER, 0x05);
    wr(SCR, 0x5A);
    wr(LCR, 0x83);
    wr(DLL, 0x80);
    wr(DLM, 0x01);
    EXPECT_EQ(rd(DLL), 0x80);
    EXPECT_EQ(rd(DLM), 0x01);
    EXPECT_EQ(rd(LCR), 0x83);
    wr(LCR, 0x03);
    EXPECT_EQ(rd(IER), 0x05) << "the divisor writes did not reach IER";
    EXPECT_EQ(rd(SCR), 0x5A);
    EXPECT_TRUE(line->sent.empty()) << "the DLL write was not sent";
    ASSERT_EQ(line->formats.size(), 1u) << "one change of format, told once";
    EXPECT_EQ(line->formats[0].baud, 300u);
    // IER keeps only its four enable bits.
    wr(IER, 0xFF);
    EXPECT_EQ(rd(IER), 0x0F);
}

TEST_F(UartRegisters, LineIsToldTheFormat) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        uint32_t baud;
        int data_bits;
        char parity;
        int stop_bits;
    } cases[] = {
        {12, 0x03, 9600, 8, 'N', 1},  {12, 0x1A, 9600, 7, 'E', 1},
        {6, 0x0F, 19200, 8, 'O', 2},  {1, 0x04, 115200, 5, 'N', 2},
        {1047, 0x02, 110, 7, 'N', 1}, {3, 0x2B, 38400, 8, 'M', 1},
        {3, 0x3B, 38400, 8, 'S', 1},  {0, 0x03, 115200 / 65536, 8, 'N', 1},
    };
    for (const Case& c : cases) {
        line->formats.clear();
        program(c.divisor, c.lcr);
        ASSERT_EQ(line->formats.size(), 1u) << "lcr " << int(c.lcr);
        const plat::LineFormat& f = line->formats.back();
        EXPECT_EQ(f.baud, c.baud) << "divisor " << c.divisor;
        EXPECT_EQ(f.data_bits, c.data_bits) << "lcr " << int(c.lcr);
        EXPECT_EQ(f.parity, c.parity) << "lcr " << int(c.lcr);
        EXPECT_EQ(f.stop_bits, c.stop_bits) << "lcr " << int(c.lcr);
    }
    // The same format again is not news.
    line->formats.clear();
    program(0, 0x03);
    EXPECT_TRUE(line->formats.empty());
}

TEST_F(UartRegisters, ModemOutputsReachTheLineOnChangeOnly) {
    wr(MCR, 0x08); // OUT2 alone: DTR and RTS stay low, nothing to tell
    EXPECT_TRUE(line->modem.empty());
    wr(MCR, 0x0B);
    wr(MCR, 0x0B);
    wr(MCR, 0x09);
    ASSERT_EQ(line->modem.size(), 2u);
    EXPECT_EQ(line->modem[0], std::make_pair(true, true));
    EXPECT_EQ(line->modem[1], std::make_pair(true, false));
    // Loopback holds the pins inactive.
    wr(MCR, 0x19);
    EXPECT_EQ(line->modem.back(), std::make_pair(false, false));
    EXPECT_EQ(rd(MCR), 0x19);
    wr(MCR, 0xFF);
    EXPECT_EQ(rd(MCR), 0x1F) << "MCR keeps five bits";
}

// Every source pending at once, made in loopback: an overrun (line status), a byte in RBR,
// the holding register empty, and a modem-status change.
class InterruptIdentification : public UartRegisters {
  protected:
    void make_all_pending(uint8_t ier) {
        program(12, 0x03);
        wr(MCR, 0x10); // loopback, OUT2 off: the 8259 sees nothing
        rd(MSR);       // entering loopback changed the inputs
        wr(THR, 'A');
        advance(kChar9600);
        wr(THR, 'B');
        advance(kChar9600);
        wr(MCR, 0x12); // RTS -> CTS changes
        wr(IER, ier);
    }
};

TEST_F(InterruptIdentification, HighestEnabledSourceIsReported) {
    struct Case {
        uint8_t ier;
        uint8_t iir;
    } cases[] = {{0x0F, 0x06}, {0x0B, 0x04}, {0x0A, 0x02}, {0x08, 0x00},
                 {0x04, 0x06}, {0x01, 0x04}, {0x02, 0x02}, {0x00, 0x01}};
    for (const Case& c : cases) {
        wire(1);
        make_all_pending(c.ier);
        EXPECT_EQ(rd(IIR), c.iir) << "IER " << int(c.ier);
    }
}

TEST_F(InterruptIdentification, EachReadClearsItsOwnSource) {
    make_all_pending(0x0F);
    EXPECT_EQ(rd(IIR), 0x06);
    EXPECT_EQ(rd(IIR), 0x06) << "reading IIR does not clear a line-status interrupt";
    EXPECT_EQ(rd(LSR), 0x63) << "DR, OE, THRE, TEMT";
    EXPECT_EQ(rd(LSR), 0x61) << "reading LSR cleared OE";
    EXPECT_EQ(rd(IIR), 0x04);
    EXPECT_EQ(rd(RBR), 'B') << "the overrun byte replaced the unread one";
    EXPECT_EQ(rd(LSR) & 0x01, 0) << "reading RBR cleared DR";
    EXPECT_EQ(rd(IIR), 0x02) << "THRE was pending behind received data";
    EXPECT_EQ(rd(IIR), 0x00) << "reporting THRE in IIR cleared it";
    EXPECT_EQ(rd(LSR) & 0x20, 0x20) << "THRE itself stays set";
    EXPECT_EQ(rd(MSR), 0x11) << "CTS from RTS, with its delta";
    EXPECT_EQ(rd(MSR), 0x10) << "reading MSR cleared the delta";
    EXPECT_EQ(rd(IIR), 0x01);
}

TEST_F(InterruptIdentification, ThrWriteClearsThreInterruptAndEnablingRaisesIt) {
    program(12, 0x03);
    wr(IER, 0x02);
    EXPECT_EQ(rd(IIR), 0x02) << "enabling it with THR empty raises the interrupt";
    wr(IER, 0x02);
    wr(THR, 'x');
    EXPECT_EQ(rd(IIR), 0x01);
    advance(kChar9600);
    EXPECT_EQ(rd(IIR), 0x02);
}

TEST_F(UartRegisters, LoopbackRoutesOutputsToInputsAndNothingToTheLine) {
    struct Case {
        uint8_t mcr;
        uint8_t inputs;
    } cases[] = {{0x10, 0x00}, {0x11, 0x20}, {0x12, 0x10},
                 {0x14, 0x40}, {0x18, 0x80}, {0x1F, 0xF0}};
    for (const Case& c : cases) {
        wr(MCR, c.mcr);
        EXPECT_EQ(rd(MSR) & 0xF0, c.inputs) << "MCR " << int(c.mcr);
    }
    program(12, 0x03);
    line->offer("from the line");
    wr(MCR, 0x10);
    rd(MSR);
    wr(THR, 0x42);
    EXPECT_EQ(rd(LSR) & 0x61, 0x00) << "shifting";
    advance(kChar9600);
    EXPECT_EQ(rd(LSR) & 0x61, 0x61);
    EXPECT_EQ(rd(RBR), 0x42);
    advance(20 * kChar9600);
    EXPECT_EQ(rd(LSR) & 0x01, 0) << "no byte from the line while looped back";
    EXPECT_TRUE(line->sent.empty());
    // Out of loopback the inputs are the line's again, and its bytes come in.
    wr(MCR, 0x00);
    EXPECT_EQ(rd(MSR), 0xB0 | 0x0B) << "CTS, DSR, DCD back from the line, with deltas";
    advance(kChar9600);
    EXPECT_EQ(rd(RBR), 'f');
}

TEST_F(UartRegisters, Out2GatesTheInterruptOntoTheBus) {
    program(12, 0x03);
    start_reception();
    wr(MCR, 0x03); // OUT2 off
    line->offer("ab");
    advance(kChar9600);
    EXPECT_EQ(rd(IIR), 0x04) << "the UART has its interrupt pending";
    pc.out(kPicCmd, 0x0A); // read IRR
    EXPECT_EQ(pc.in(kPicCmd)&0x10, 0) << "but OUT2 keeps it off IRQ4";
    EXPECT_TRUE(Handler::got.empty());
    wr(MCR, 0x0B);
    EXPECT_EQ(pc.in(kPicCmd)&0x10, 0x10);
    advance(0);
    EXPECT_EQ(Handler::got, std::vector<uint8_t>({'a'}));
}

TEST_F(UartRegisters, TransmitterEmptiesOneCharacterTimeAfterTheWrite) {
    program(12, 0x02); // 7N1: the eighth bit is not on the line
    const int64_t ch = char_ns(12, 7, false, 2);
    const int64_t t0 = now;
    wr(THR, 0xC1);
    EXPECT_EQ(line->sent, "A");
    EXPECT_EQ(pc.clock_ns(), t0);
    at(t0 + ch - 1);
    EXPECT_EQ(rd(LSR) & 0x60, 0x00);
    at(t0 + ch);
    EXPECT_EQ(rd(LSR) & 0x60, 0x60);
}

TEST_F(UartRegisters, ModemStatusFollowsTheLineWithDeltas) {
    EXPECT_EQ(rd(MSR), 0xB0);
    line->is_up = false;
    EXPECT_EQ(rd(MSR), 0x0B) << "down: CTS, DSR, DCD low, each with its delta";
    EXPECT_EQ(rd(MSR), 0x00);
    // The line comes back at its next service; a run of reads waiting for CTS sees it then.
    line->is_up = true;
    advance(kMs);
    EXPECT_EQ(rd(MSR), 0xBB);
    EXPECT_EQ(rd(MSR), 0xB0);
    // A drop and return between two reads is latched at the safe points.
    line->is_up = false;
    advance(kMs);
    line->is_up = true;
    advance(kMs);
    EXPECT_EQ(rd(MSR), 0xBB);
    // Ring: TERI on the trailing edge only.
    line->ri_in = true;
    EXPECT_EQ(rd(MSR), 0xF0);
    line->ri_in = false;
    EXPECT_EQ(rd(MSR), 0xB4);
    // CTS alone.
    line->cts_in = false;
    EXPECT_EQ(rd(MSR), 0xA1);
}

TEST_F(UartRegisters, ModemStatusChangeInterrupts) {
    start_reception();
    wr(IER, 0x08);
    line->is_up = false;
    advance(kMs);
    EXPECT_EQ(Handler::calls, 1);
    EXPECT_EQ(rd(IIR), 0x00);
    rd(MSR);
    EXPECT_EQ(rd(IIR), 0x01);
}

// What the far end reports of its modem inputs and received data: the delta bits of changes
// that came and went between two looks, and errors and breaks in the LSR, each read once and
// each raising its interrupt.
TEST_F(UartRegisters, ReportedModemChangesAndLineErrorsReachTheRegisters) {
    const struct {
        const char* name;
        uint8_t modem_changes, line_errors;
        uint8_t msr, lsr_errors, iir; // read in the order IIR, LSR, MSR
    } cases[] = {
        {"a ring that came and went", 0x04, 0x00, 0xB4, 0x00, 0x00},
        {"DCD dropped and came back", 0x08, 0x00, 0xB8, 0x00, 0x00},
        {"every delta", 0x0F, 0x00, 0xBF, 0x00, 0x00},
        {"high bits are no deltas", 0xF0, 0x00, 0xB0, 0x00, 0x01},
        {"break", 0x00, 0x10, 0xB0, 0x10, 0x06},
        {"framing and parity errors", 0x00, 0x0C, 0xB0, 0x0C, 0x06},
        {"overrun, with a ring ended", 0x04, 0x02, 0xB4, 0x02, 0x06},
        {"data ready and THRE are not the far end's", 0x00, 0x61, 0xB0, 0x00, 0x01},
    };
    wr(IER, 0x0C); // line status and modem status interrupts
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line->modem_changes = c.modem_changes;
        line->line_errors = c.line_errors;
        advance(kMs);
        EXPECT_EQ(rd(IIR), c.iir) << "line status comes first, then modem status";
        EXPECT_EQ(rd(LSR) & 0x1E, c.lsr_errors);
        EXPECT_EQ(rd(LSR) & 0x1E, 0x00) << "read once";
        EXPECT_EQ(rd(MSR), c.msr);
        EXPECT_EQ(rd(MSR), 0xB0) << "read once";
        EXPECT_EQ(rd(IIR), 0x01);
    }
}

TEST_F(UartRegisters, LcrBreakBitReachesTheLineOnChangeOnly) {
    wr(LCR, 0x03);
    wr(LCR, 0x43);
    wr(LCR, 0x43);
    wr(LCR, 0xC3); // opening the divisor latch keeps the break
    wr(LCR, 0x03);
    EXPECT_EQ(line->breaks, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace pctest
