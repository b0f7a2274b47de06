// The master 8259 as the serial driver uses it: the mask register, in-service until the end of
// interrupt, fixed priority between IRQ3 and IRQ4, and the initialisation words kept out of the
// mask.
#include <gtest/gtest.h>

#include <string>

#include "pc/pc_fixture.h"

namespace pctest {
namespace {

class Pic : public PcFixture {
  protected:
    void SetUp() override {
        wire(1);
        program(12, 0x03);
    }
    uint8_t isr() {
        pc.out(kPicCmd, 0x0B);
        return pc.in(kPicCmd);
    }
    uint8_t irr() {
        pc.out(kPicCmd, 0x0A);
        return pc.in(kPicCmd);
    }
};

TEST_F(Pic, MaskRegisterReadsBackAndMasks) {
    EXPECT_EQ(pc.in(kPicMask), 0xB8) << "power-on mask: IRQ3, IRQ4, IRQ5, IRQ7 masked";
    start_reception();
    EXPECT_EQ(pc.in(kPicMask), 0xA8);
    pc.out(kPicMask, 0xB8); // masked again
    line->offer("xy");
    advance(kChar9600);
    EXPECT_EQ(irr() & 0x10, 0x10) << "requested";
    EXPECT_TRUE(Handler::got.empty()) << "but masked";
    pc.out(kPicMask, 0xA8);
    advance(0);
    EXPECT_EQ(Handler::got, std::vector<uint8_t>({'x'}));
}

TEST_F(Pic, InServiceUntilEndOfInterrupt) {
    start_reception();
    Handler::send_eoi = false;
    line->offer("abc");
    advance(0);
    EXPECT_EQ(Handler::got, std::vector<uint8_t>({'a'}));
    EXPECT_EQ(isr(), 0x10);
    advance(5 * kChar9600);
    EXPECT_EQ(Handler::calls, 1) << "IRQ4 in service: no second interrupt";
    EXPECT_EQ(irr() & 0x10, 0x10) << "the next byte's request waits";
    pc.out(kPicCmd, 0x20); // non-specific EOI
    EXPECT_EQ(isr(), 0x00);
    Handler::send_eoi = true;
    advance(0);
    EXPECT_EQ(Handler::got, std::vector<uint8_t>({'a', 'b', 'c'}))
        << "delivered after the EOI, then the byte that fell due meanwhile";
}

// Two wired ports and a handler on each vector.
std::string g_order;
plat::Pc* g_pc = nullptr;
bool g_eoi = true;
void serve(char name, uint16_t base) {
    g_order += name;
    if ((g_pc->in(uint16_t(base + IIR)) & 7) == 4) g_pc->in(base);
    if (g_eoi) g_pc->out(kPicCmd, 0x20);
}
void isr3() {
    serve('3', kCom2);
}
void isr4() {
    serve('4', kCom1);
}

TEST_F(Pic, FixedPriorityAndNonSpecificEoiEndsTheHighest) {
    MemoryLine* com1 = line;
    auto l2 = std::make_unique<MemoryLine>();
    MemoryLine* com2 = l2.get();
    pc.wire(2, std::move(l2));
    g_pc = &pc;
    g_order.clear();
    g_eoi = true;
    pc.setvect(0x0B, isr3);
    pc.setvect(0x0C, isr4);
    for (uint16_t b : {kCom1, kCom2}) {
        base = b;
        program(12, 0x03);
        wr(MCR, 0x0B);
        wr(IER, 0x01);
    }
    pc.out(kPicMask, 0xA0);
    com1->offer("111");
    com2->offer("2");
    pc.disable();
    advance(0);
    EXPECT_EQ(irr() & 0x18, 0x18);
    pc.enable();
    advance(0);
    EXPECT_EQ(g_order, "34") << "both requested: IRQ3 before IRQ4";

    // IRQ4 left in service does not hold back IRQ3; the EOI then ends IRQ3 first.
    g_order.clear();
    g_eoi = false;
    advance(kChar9600);
    EXPECT_EQ(g_order, "4");
    com2->offer("2");
    advance(0);
    EXPECT_EQ(g_order, "43");
    EXPECT_EQ(isr(), 0x18);
    pc.out(kPicCmd, 0x20);
    EXPECT_EQ(isr(), 0x10) << "the non-specific EOI ended IRQ3, the highest";
    pc.out(kPicCmd, 0x64); // specific EOI for level 4
    EXPECT_EQ(isr(), 0x00);

    // IRQ3 in service holds back IRQ4.
    g_order.clear();
    com2->offer("2");
    advance(kChar9600);
    EXPECT_EQ(g_order, "3");
    EXPECT_EQ(irr() & 0x10, 0x10);
    pc.out(kPicCmd, 0x63);
    g_eoi = true;
    advance(0);
    EXPECT_EQ(g_order, "34");
}

TEST_F(Pic, InitialisationWordsDoNotLandInTheMask) {
    pc.out(kPicMask, 0xB8);
    pc.out(kPicCmd, 0x11);  // ICW1: cascade, ICW4 follows
    pc.out(kPicMask, 0x08); // ICW2
    pc.out(kPicMask, 0x04); // ICW3
    pc.out(kPicMask, 0x01); // ICW4
    EXPECT_EQ(pc.in(kPicMask), 0x00);
    pc.out(kPicMask, 0xFC);
    EXPECT_EQ(pc.in(kPicMask), 0xFC);
}

TEST_F(Pic, StrayInterruptOnTheBiosVectorIsAcknowledged) {
    wr(MCR, 0x08);
    wr(IER, 0x01);
    pc.out(kPicMask, 0xA8);
    line->offer("z");
    advance(0);
    EXPECT_EQ(isr(), 0x00) << "no handler installed: the level is not left in service";
    EXPECT_EQ(rd(RBR), 'z');
}

} // namespace
} // namespace pctest
