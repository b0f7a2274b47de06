// The display system behind interrupt 0x2F: presence check, HZ mode on and off, and HzPutc
// leaving its character in the cells in the read-back form.
#include "display/display.h"

#include <gtest/gtest.h>

using dos::REGS16;
using plat::Display;
using plat::Screen;

namespace {

REGS16 call(Display& d, uint16_t bx, uint16_t cx = 0, uint16_t dx = 0, uint16_t si = 0) {
    REGS16 r{0xE6A7, bx, cx, dx, si, 0};
    EXPECT_TRUE(d.int2f(r));
    return r;
}

TEST(Display, PresenceAndModeFunctions) {
    Screen s;
    Display d(s);
    d.reset(true);
    EXPECT_EQ(call(d, 0, 0, 0x7A57).ax, 0x7A57);
    EXPECT_EQ(call(d, 8).ax, 0);
    call(d, 2);
    EXPECT_NE(call(d, 8).ax, 0);
    call(d, 9);
    EXPECT_EQ(call(d, 8).ax, 0);
    REGS16 other{0x1234, 0, 0, 0, 0, 0};
    EXPECT_FALSE(d.int2f(other));
}

TEST(Display, NotLoadedAnswersNothing) {
    Screen s;
    Display d(s);
    d.reset(false);
    EXPECT_NE(call(d, 0, 0, 0x7A57).ax, 0x7A57);
    call(d, 2);
    EXPECT_FALSE(d.hz_mode());
    call(d, 4, (20 << 8) | 16, 0x4B27, 0x74);
    EXPECT_EQ(s.at(16, 20), plat::Cell{});
}

TEST(Display, HzPutcLeavesTheReadBackForm) {
    Screen s;
    Display d(s);
    d.reset(true);
    // 帅 (7-bit 0x4B 0x27) at 0-based column 20, row 20 in RED on LIGHTGRAY.
    call(d, 4, (20 << 8) | 20, 0x4B27, 0x74);
    unsigned char buf[4];
    ASSERT_TRUE(s.gettext(21, 21, 22, 21, buf));
    EXPECT_EQ(buf[0], 0xCB);
    EXPECT_EQ(buf[1], 0xF4);
    EXPECT_EQ(buf[2], 0xA7);
    EXPECT_EQ(buf[3], 0x74);
    // Off the right edge or the bottom: nothing is written.
    const uint64_t v = s.version();
    call(d, 4, (0 << 8) | 79, 0x4B27, 0x74);
    call(d, 4, (25 << 8) | 0, 0x4B27, 0x74);
    EXPECT_EQ(s.version(), v);
}

} // namespace
