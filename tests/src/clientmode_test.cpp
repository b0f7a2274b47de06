// Client mode and the keyboard focus: the client screen with its key-help line, the focus
// moving between the communication window and the board, and the way back to terminal mode.
#include "client_support.h"

namespace clienttest {
namespace {

using namespace pemra;

// The key-help line: the words white on cyan, the key names red on cyan, every cell written.
TEST_F(ClientTest, KeyHelpLineShowsWordsAndKeyNames) {
    EnterClientMode();
    EXPECT_EQ(Text(1, 25, 42), "Exit ALT-X Clear ESC Term F2 Cursor TAB   ");
    struct Span {
        int from, to;
        uint8_t attr;
    };
    const Span spans[] = {{1, 5, 0x3F},   {6, 10, 0x34},  {11, 17, 0x3F},
                          {18, 20, 0x34}, {21, 26, 0x3F}, {27, 28, 0x34},
                          {29, 36, 0x3F}, {37, 39, 0x34}, {40, 42, 0x3F}};
    for (const Span& s : spans)
        for (int col = s.from; col <= s.to; ++col)
            EXPECT_EQ(Attr(col, 25), s.attr) << col;
    // Row 24 stays as the cleared screen left it; the communication window is blank blue.
    for (int col = 1; col <= 42; ++col)
        EXPECT_EQ(Attr(col, 24), 0x07);
    for (int row = 3; row <= 25; ++row)
        for (int col = 43; col <= 80; ++col)
            ASSERT_EQ(Attr(col, row), 0x1F);
}

TEST_F(ClientTest, EnteringClientModeDrawsTheBoardAndFocusesTheCommunicationWindow) {
    EXPECT_EQ(InHzMode(), 0);
    EnterClientMode();
    EXPECT_NE(InHzMode(), 0);
    EXPECT_EQ(client, 1);
    EXPECT_EQ(cursor_in_board, 0);
    EXPECT_EQ(comm_x, 1);
    EXPECT_EQ(comm_y, 1);
    EXPECT_TRUE(WindowIs(43, 3, 80, 25));
    EXPECT_EQ(Cursor().col, 1);
    EXPECT_EQ(Cursor().row, 1);
    EXPECT_EQ(Text(1, 3, 4), "~{!!");
    EXPECT_EQ(PointBytes('E', 0)[0], char(0xCB));
}

// A second entry redraws everything and tells the server nothing; the game state and the
// move being entered stay as they were.
TEST_F(ClientTest, ReenteringClientModeRedrawsAndSendsNothing) {
    EnterClientMode();
    current_game = 7;
    red_to_move = 0;
    redtime = 100;
    blacktime = 200;
    prev_time = 55;
    cursor_x = 'B';
    cursor_y = 2;
    cursor_in_board = 1;
    SpaceAction(); // B2 picked
    movepiece('H', 2, 'E', 2);
    CommWin();
    cputs("some text");
    InitWin();
    EXPECT_EQ(TakeSent(), "");
    EXPECT_EQ(cursor_in_board, 0);
    EXPECT_EQ(Text(43, 3, 9), std::string(9, ' '));
    EXPECT_EQ(PointBytes('E', 2), "&`");
    EXPECT_EQ(PointAttr('B', 2), 0xF4); // redrawn unmarked
    EXPECT_EQ(current_game, 7);
    EXPECT_EQ(red_to_move, 0);
    EXPECT_EQ(redtime, 100);
    EXPECT_EQ(blacktime, 200);
    EXPECT_EQ(prev_time, 55);
    // The picked from-point is still picked: the next SPACE completes the move.
    cursor_in_board = 1;
    cursor_x = 'C';
    cursor_y = 2;
    SpaceAction();
    EXPECT_EQ(TakeSent(), "B2-C2\r");
}

TEST_F(ClientTest, ReturnToTerminalModeShowsTheTerminalScreen) {
    EnterClientMode();
    SwitchWin(); // board focus
    SwitchToFullScreen();
    EXPECT_EQ(TakeSent(), "set verbose on\r");
    EXPECT_EQ(client, 0);
    EXPECT_EQ(cursor_in_board, 0);
    EXPECT_EQ(InHzMode(), 0);
    const std::string status = "EXIT: ALT-X      CLIENT MODE: ESC";
    EXPECT_EQ(Text(1, 25, 80), status + std::string(80 - status.size(), ' '));
    for (int col = 1; col <= 80; ++col) {
        EXPECT_EQ(Attr(col, 25), 0x4F);
        for (int row = 1; row <= 24; ++row) {
            ASSERT_EQ(Ch(col, row), ' ');
            ASSERT_EQ(Attr(col, row), 0x17);
        }
    }
    EXPECT_TRUE(WindowIs(1, 1, 80, 24));
    EXPECT_EQ(Cursor().col, 1);
    EXPECT_EQ(Cursor().row, 1);
    // Entering client mode again tells the server again.
    EnterClientMode();
}

// TAB twice: the board cursor comes back to its point, the communication cursor to its place.
TEST_F(ClientTest, FocusRoundTripKeepsBothCursors) {
    EnterClientMode();
    cputs("hello\r\nworld");
    cursor_x = 'G';
    cursor_y = 3;
    SwitchWin();
    EXPECT_EQ(cursor_in_board, 1);
    EXPECT_EQ(comm_x, 6);
    EXPECT_EQ(comm_y, 2);
    EXPECT_TRUE(WindowIs(5, 3, 40, 21));
    EXPECT_EQ(Cursor().col, xrel('G'));
    EXPECT_EQ(Cursor().row, yrel(3));
    SwitchWin();
    EXPECT_EQ(cursor_in_board, 0);
    EXPECT_EQ(cursor_x, 'G');
    EXPECT_EQ(cursor_y, 3);
    EXPECT_TRUE(WindowIs(43, 3, 80, 25));
    EXPECT_EQ(Cursor().col, 6);
    EXPECT_EQ(Cursor().row, 2);
    EXPECT_EQ(TakeSent(), "");
}

// Leaving the board reads the point back from the console cursor: on a point that point,
// between points the one to its left and above it.
TEST_F(ClientTest, LeavingTheBoardTakesThePointUnderTheCursor) {
    struct Case {
        int col, row;
        char x;
        int y;
    };
    const Case cases[] = {{1, 1, 'A', 9},   {33, 19, 'I', 0}, {17, 11, 'E', 4}, {18, 12, 'E', 4},
                          {20, 12, 'E', 4}, {21, 13, 'F', 3}, {36, 18, 'I', 1}, {4, 2, 'A', 9}};
    EnterClientMode();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
        SwitchWin();
        gotoxy(c.col, c.row);
        SwitchWin();
        EXPECT_EQ(cursor_x, c.x);
        EXPECT_EQ(cursor_y, c.y);
    }
}

// Before any board point is chosen the console refuses the cursor position: the cursor stays
// at the board window's top left, and leaving the board there chooses A9.
TEST_F(ClientTest, TabIntoTheBoardBeforeAnyPointIsChosen) {
    EnterClientMode();
    ASSERT_EQ(cursor_x, 0);
    SwitchWin();
    EXPECT_TRUE(WindowIs(5, 3, 40, 21));
    EXPECT_EQ(Cursor().col, 1);
    EXPECT_EQ(Cursor().row, 1);
    SwitchWin();
    EXPECT_EQ(cursor_x, 'A');
    EXPECT_EQ(cursor_y, 9);
}

// The same paths through the key dispatcher: ESC, TAB, a letter from the board, F2.
TEST_F(ClientTest, KeysDriveModeAndFocus) {
    auto press = [](std::initializer_list<uint8_t> codes) {
        for (uint8_t c : codes)
            plat::machine().keys.push_back(c);
        while (kbhit())
            EXPECT_EQ(HandleKeyboard(), 0);
    };
    press({0x1B});
    EXPECT_EQ(TakeSent(), "set client on\r");
    press({0x09});
    EXPECT_EQ(cursor_in_board, 1);
    press({'x'});
    EXPECT_EQ(cursor_in_board, 0);
    EXPECT_EQ(TakeSent(), "x");
    press({0x09, 0x1B});
    EXPECT_EQ(cursor_in_board, 0);
    EXPECT_EQ(TakeSent(), "");
    press({0, 0x3C});
    EXPECT_EQ(client, 0);
    EXPECT_EQ(TakeSent(), "set verbose on\r");
}

} // namespace
} // namespace clienttest
