// The console's screen rules: windows, cursor, control bytes, wrapping and the scroll that
// keeps the last row, read back through gettext.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>

using plat::Screen;

namespace {

std::string row_text(const Screen& s, int row, int from = 1, int to = 80) {
    std::string out;
    for (int c = from; c <= to; ++c)
        out += char(s.at(c - 1, row - 1).ch);
    return out;
}

TEST(Screen, WindowRectanglesOffTheScreenOrInvertedAreIgnored) {
    struct Case {
        int l, t, r, b;
        bool taken;
    } cases[] = {
        {1, 1, 80, 25, true},  {43, 3, 80, 25, true}, {5, 5, 5, 5, true},
        {0, 1, 80, 25, false}, {1, 0, 80, 25, false}, {1, 1, 81, 25, false},
        {1, 1, 80, 26, false}, {10, 1, 9, 25, false}, {1, 10, 80, 9, false},
    };
    for (const auto& c : cases) {
        Screen s;
        s.window(2, 2, 20, 10);
        s.gotoxy(3, 3);
        s.window(c.l, c.t, c.r, c.b);
        if (c.taken) {
            EXPECT_EQ(s.win_left(), c.l - 1);
            EXPECT_EQ(s.wherex(), 1);
            EXPECT_EQ(s.wherey(), 1);
        } else {
            EXPECT_EQ(s.win_left(), 1) << c.l << "," << c.t << "," << c.r << "," << c.b;
            EXPECT_EQ(s.wherex(), 3);
            EXPECT_EQ(s.wherey(), 3);
        }
    }
}

TEST(Screen, GotoxyOutsideTheWindowIsIgnored) {
    Screen s;
    s.window(43, 3, 80, 25); // 38 x 23
    s.gotoxy(5, 6);
    for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {39, 1}, {1, 24}, {-3, 2}}) {
        s.gotoxy(x, y);
        EXPECT_EQ(s.wherex(), 5);
        EXPECT_EQ(s.wherey(), 6);
    }
    s.gotoxy(38, 23);
    EXPECT_EQ(s.wherex(), 38);
    EXPECT_EQ(s.wherey(), 23);
}

TEST(Screen, ControlBytesMoveTheCursorAndOthersAreStored) {
    Screen s;
    s.window(1, 1, 80, 24);
    s.textbackground(1);
    s.textcolor(7);
    s.write("ab\rc", 4);
    EXPECT_EQ(row_text(s, 1, 1, 2), "cb");
    s.write("\n", 1);
    EXPECT_EQ(s.wherex(), 2); // LF keeps the column
    EXPECT_EQ(s.wherey(), 2);
    s.write("\b\b\b", 3);
    EXPECT_EQ(s.wherex(), 1); // BS stops at column 1
    const uint64_t bells = s.bells();
    s.write("\a", 1);
    EXPECT_EQ(s.bells(), bells + 1);
    EXPECT_EQ(s.wherex(), 1);
    const char stored[] = {'\t', '\0', char(0xFF), char(0x1B)};
    s.write(stored, 4);
    EXPECT_EQ(s.wherex(), 5);
    EXPECT_EQ(s.at(0, 1).ch, '\t');
    EXPECT_EQ(s.at(1, 1).ch, 0);
    EXPECT_EQ(s.at(2, 1).ch, 0xFF);
    EXPECT_EQ(s.at(3, 1).ch, 0x1B);
    EXPECT_EQ(s.at(3, 1).attr, 0x17);
}

TEST(Screen, WrapAtTheLastColumnAndScrollKeepingTheLastRow) {
    Screen s;
    s.window(1, 1, 80, 24);
    s.gotoxy(1, 24);
    const std::string line(80, 'x');
    s.write(line.data(), line.size());
    // The 80th byte wrapped past the last row: the window moved up, row 24 kept its text.
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.wherey(), 24);
    EXPECT_EQ(row_text(s, 23), line);
    EXPECT_EQ(row_text(s, 24), line);
    EXPECT_EQ(row_text(s, 25), std::string(80, ' ')) << "outside the window";
}

TEST(Screen, OneRowWindowIsLeftUnchangedWhenItsLastCellIsWritten) {
    Screen s;
    s.window(1, 25, 42, 25);
    const std::string label = "Exit       Clear     Term    Cursor       ";
    ASSERT_EQ(label.size(), 42u);
    s.write(label.data(), label.size());
    EXPECT_EQ(row_text(s, 25, 1, 42), label);
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.wherey(), 1);
}

TEST(Screen, ScrollMovesOnlyTheWindow) {
    Screen s;
    for (int r = 1; r <= 25; ++r) {
        s.window(1, r, 80, r);
        const std::string t(80, char('A' + r - 1));
        s.write(t.data(), t.size() - 1);
    }
    s.window(43, 3, 80, 25);
    s.gotoxy(1, 23);
    s.write("\n", 1);
    EXPECT_EQ(row_text(s, 3, 43, 79), std::string(37, 'D'));
    EXPECT_EQ(row_text(s, 3, 1, 42), std::string(42, 'C'));
    EXPECT_EQ(row_text(s, 25, 43, 79), std::string(37, 'Y'));
    EXPECT_EQ(row_text(s, 24, 43, 79), std::string(37, 'Y'));
}

TEST(Screen, ClrscrFillsTheWindowWithTheCurrentAttribute) {
    Screen s;
    s.write("zz", 2);
    s.window(39, 3, 42, 21);
    s.textbackground(7);
    s.textcolor(15);
    s.clrscr();
    EXPECT_EQ(s.at(38, 2), (plat::Cell{' ', 0x7F}));
    EXPECT_EQ(s.at(41, 20), (plat::Cell{' ', 0x7F}));
    EXPECT_EQ(s.at(37, 2), (plat::Cell{' ', 0x07}));
    EXPECT_EQ(s.at(0, 0).ch, 'z');
}

TEST(Screen, GettextCopiesRowsAndRefusesBadRectangles) {
    Screen s;
    s.window(5, 3, 40, 21);
    s.textbackground(7);
    s.textcolor(4);
    s.write("AB", 2);
    s.gotoxy(1, 2);
    s.write("CD", 2);
    unsigned char buf[8] = {};
    ASSERT_TRUE(s.gettext(5, 3, 6, 4, buf));
    const unsigned char want[8] = {'A', 0x74, 'B', 0x74, 'C', 0x74, 'D', 0x74};
    EXPECT_EQ(0, memcmp(buf, want, 8));
    unsigned char untouched[4] = {1, 2, 3, 4};
    EXPECT_FALSE(s.gettext(80, 1, 81, 1, untouched));
    EXPECT_FALSE(s.gettext(6, 1, 5, 1, untouched));
    EXPECT_EQ(untouched[0], 1);
}

TEST(Screen, ColourCallsSetTheirBitsOnly) {
    Screen s;
    s.textcolor(15);
    s.textbackground(4);
    EXPECT_EQ(s.attr(), 0x4F);
    s.textcolor(0x1E); // only the low nibble counts
    EXPECT_EQ(s.attr(), 0x4E);
    s.textbackground(9); // eight backgrounds
    EXPECT_EQ(s.attr(), 0x1E);
}

TEST(Screen, TeletypeWritesAtTheCursorKeepingAttributesAndScrollsTheScreen) {
    Screen s;
    s.window(1, 1, 80, 24);
    s.textbackground(1);
    s.textcolor(7);
    s.clrscr();
    s.write("hello\r\n", 7);
    for (const char* p = "Warning\r\n"; *p; ++p)
        s.tty_put(uint8_t(*p));
    EXPECT_EQ(row_text(s, 2, 1, 7), "Warning");
    EXPECT_EQ(s.at(0, 1).attr, 0x17);
    EXPECT_EQ(s.wherey(), 3);
    s.window(1, 1, 80, 25);
    s.gotoxy(1, 25);
    s.tty_put('\n');
    EXPECT_EQ(row_text(s, 1, 1, 7), "Warning") << "the whole screen moved up";
    EXPECT_EQ(s.at(0, 24), (plat::Cell{' ', 0x07}));
}

} // namespace
