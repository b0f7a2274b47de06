// The client screen's windows (rectangle, colours, cursor) and the board coordinates.
#include <vector>

#include "client_support.h"

namespace clienttest {
namespace {

struct WindowCase {
    const char* name;
    void (*select)();
    int left, top, right, bottom;
    uint8_t attr;
};

const WindowCase kWindows[] = {
    {"BlackNameWin", pemra::BlackNameWin, 1, 1, 42, 1, 0x7E},
    {"TopCoordWin", pemra::TopCoordWin, 1, 2, 42, 2, 0x7F},
    {"LeftBdWin", pemra::LeftBdWin, 1, 3, 4, 21, 0x7F},
    {"BoardWin", pemra::BoardWin, 5, 3, 40, 21, 0x7F},
    {"RightBdWin", pemra::RightBdWin, 39, 3, 42, 21, 0x7F},
    {"BotCoordWin", pemra::BotCoordWin, 1, 22, 42, 22, 0x7F},
    {"RedNameWin", pemra::RedNameWin, 1, 23, 42, 23, 0x7E},
    {"CommWin", pemra::CommWin, 43, 3, 80, 25, 0x1F},
};

// Each window function selects its rectangle and colours and leaves the cursor at (1, 1):
// clearing after it changes exactly the rectangle, in the window's attribute.
TEST_F(ClientTest, WindowFunctionsSelectTheirRectangleAndColours) {
    for (const WindowCase& w : kWindows) {
        SCOPED_TRACE(w.name);
        plat::Screen& s = plat::machine().screen;
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c)
                s.at(c, r) = plat::Cell{'#', 0x42};
        pemra::window(10, 10, 20, 12);
        pemra::gotoxy(5, 2);
        w.select();
        EXPECT_TRUE(WindowIs(w.left, w.top, w.right, w.bottom));
        EXPECT_EQ(pemra::wherex(), 1);
        EXPECT_EQ(pemra::wherey(), 1);
        EXPECT_EQ(s.attr(), w.attr);
        pemra::clrscr();
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                const bool inside =
                    col >= w.left && col <= w.right && row >= w.top && row <= w.bottom;
                ASSERT_EQ(Ch(col, row), inside ? ' ' : '#') << col << "," << row;
                ASSERT_EQ(Attr(col, row), inside ? w.attr : 0x42) << col << "," << row;
            }
    }
}

TEST_F(ClientTest, ClearAllBlanksTheWholeScreenLightGreyOnBlack) {
    pemra::Initialize();
    pemra::gotoxy(3, 1);
    pemra::ClearAll();
    EXPECT_TRUE(WindowIs(1, 1, 80, 25));
    EXPECT_EQ(pemra::wherex(), 1);
    EXPECT_EQ(pemra::wherey(), 1);
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            ASSERT_EQ(Ch(col, row), ' ');
            ASSERT_EQ(Attr(col, row), 0x07);
        }
}

TEST_F(ClientTest, ClearingTheRightEdgeLeavesTheBoardText) {
    pemra::Initialize();
    pemra::RightBdWin();
    pemra::clrscr();
    for (int row = 3; row <= 21; ++row) {
        EXPECT_NE(Ch(38, row), ' ') << row;
        EXPECT_EQ(Text(39, row, 4), "    ") << row;
    }
}

struct CoordCase {
    char x;
    int y;
    int xabs, yabs, xrel, yrel;
};

// Screen cell and board-window cell of points on and off the board.
TEST(Coordinates, PointsToCells) {
    const CoordCase cases[] = {
        {'A', 0, 5, 21, 1, 19},        {'I', 9, 37, 3, 33, 1},   {'E', 4, 21, 13, 17, 11},
        {'B', 2, 9, 17, 5, 15},        {'J', 10, 41, 1, 37, -1}, {'@', -1, 1, 23, -3, 21},
        {'\0', 0, -255, 21, -259, 19},
    };
    for (const CoordCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.x) << "," << c.y);
        EXPECT_EQ(pemra::xabs(c.x), c.xabs);
        EXPECT_EQ(pemra::yabs(c.y), c.yabs);
        EXPECT_EQ(pemra::xrel(c.x), c.xrel);
        EXPECT_EQ(pemra::yrel(c.y), c.yrel);
        // The board window starts at screen column 5, row 3.
        EXPECT_EQ(pemra::xabs(c.x), pemra::xrel(c.x) + 4);
        EXPECT_EQ(pemra::yabs(c.y), pemra::yrel(c.y) + 2);
    }
    // A letter above 127 is a negative char, widened with its sign.
    EXPECT_EQ(pemra::xrel(char(0xC1)), 4 * (-63 - 'A') + 1);
}

// A cursor off the board window (J lies beyond its 36 columns) is refused by the console.
TEST_F(ClientTest, PointOffTheBoardWindowIsNotACursorPosition) {
    pemra::BoardWin();
    pemra::gotoxy(pemra::xrel('E'), pemra::yrel(4));
    pemra::gotoxy(pemra::xrel('J'), pemra::yrel(4));
    EXPECT_EQ(pemra::wherex(), 17);
    EXPECT_EQ(pemra::wherey(), 11);
}

} // namespace
} // namespace clienttest
