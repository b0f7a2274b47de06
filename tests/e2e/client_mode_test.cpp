// Entering client mode and leaving it again: what the server is told, and the client screen.
#include "pemra_fixture.h"

namespace e2e {
namespace {

class ClientModeTest : public PemraTest {};

TEST_F(ClientModeTest, EscTellsTheServerAndDrawsTheBoardTheKeyHelpAndTheWindow) {
    ASSERT_TRUE(start_terminal());
    ASSERT_TRUE(enter_client_mode());
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes(kClientOn));
    ASSERT_TRUE(wait_cell_text(5, 21, "车"));
    // The screen may come in more than one frame: the communication window is drawn last.
    ASSERT_TRUE(wait_for(
        [&] {
            return cell(60, 10).bg == ansi(BLUE) && screen().cursor_col() == 43 &&
                   screen().cursor_row() == 3;
        },
        "the communication window with its cursor"));

    // Key-help line: the words white on cyan, the key names red on cyan.
    struct Word {
        const char* text;
        int col;
        int fg;
    } words[] = {{"Exit", 1, WHITE},  {"ALT-X", 6, RED}, {"Clear", 12, WHITE},  {"ESC", 18, RED},
                 {"Term", 22, WHITE}, {"F2", 27, RED},   {"Cursor", 30, WHITE}, {"TAB", 37, RED}};
    for (const Word& w : words) {
        SCOPED_TRACE(w.text);
        std::string text;
        for (size_t i = 0; w.text[i]; ++i)
            text += cell(w.col + static_cast<int>(i), 25).text;
        EXPECT_EQ(text, w.text) << describe();
        EXPECT_EQ(cell(w.col, 25).fg, ansi(w.fg));
        EXPECT_EQ(cell(w.col, 25).bg, ansi(CYAN));
    }
    EXPECT_EQ(cell(42, 25).bg, ansi(CYAN));

    // Column labels: full-width digits above the board, Chinese numerals below, each two
    // cells wide over its column of points, four columns apart.
    const char* top[] = {"１", "２", "３", "４", "５", "６", "７", "８", "９"};
    const char* bottom[] = {"九", "八", "七", "六", "五", "四", "三", "二", "一"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE("board column " + std::to_string(i + 1));
        int col = 5 + 4 * i;
        EXPECT_EQ(cell(col, 2).text, top[i]) << describe();
        EXPECT_EQ(cell(col, 2).width, 2);
        EXPECT_EQ(cell(col + 1, 2).width, 0);
        EXPECT_EQ(cell(col, 22).text, bottom[i]) << describe();
    }

    // Pieces of the initial position: red at the bottom, black at the top, on the board's
    // light gray.
    struct Piece {
        int col, row;
        const char* text;
        int fg;
    } pieces[] = {
        {5, 21, "车", RED},   {37, 21, "车", RED},  {21, 21, "帅", RED},  {9, 17, "炮", RED},
        {5, 15, "兵", RED},   {5, 3, "车", BLACK},  {21, 3, "将", BLACK}, {13, 3, "象", BLACK},
        {33, 7, "炮", BLACK}, {21, 9, "卒", BLACK},
    };
    for (const Piece& p : pieces) {
        SCOPED_TRACE(std::string(p.text) + " at column " + std::to_string(p.col) + ", row " +
                     std::to_string(p.row));
        Cell c = cell(p.col, p.row);
        EXPECT_EQ(c.text, p.text) << describe();
        EXPECT_EQ(c.width, 2);
        EXPECT_EQ(c.fg, ansi(p.fg));
        EXPECT_EQ(c.bg, ansi(LIGHTGRAY));
    }

    // The communication window: blue, empty, its cursor at its top-left corner.
    EXPECT_EQ(cell(60, 10).bg, ansi(BLUE));
    EXPECT_EQ(screen().cursor_col(), 43);
    EXPECT_EQ(screen().cursor_row(), 3);
}

TEST_F(ClientModeTest, ReceivedTextGoesToTheCommunicationWindowAndEscAgainClearsIt) {
    ASSERT_TRUE(start_terminal());
    ASSERT_TRUE(enter_client_mode());
    ASSERT_TRUE(peer().send("hello\r\n"));
    ASSERT_TRUE(wait_screen_text(3, "hello"));
    EXPECT_EQ(cell(43, 3).text, "h");
    EXPECT_EQ(cell(43, 3).fg, ansi(WHITE));
    EXPECT_EQ(cell(43, 3).bg, ansi(BLUE));

    // A second ESC redraws the client screen and tells the server nothing.
    esc();
    ASSERT_TRUE(wait_for([&] { return row_text(3).find("hello") == std::string::npos; },
                         "the communication window to be cleared"));
    keys("q");
    ASSERT_TRUE(wait_peer_bytes("q"));
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes(kClientOn + "q"));
}

TEST_F(ClientModeTest, F2ReturnsToTheTerminalScreenAndTellsTheServer) {
    ASSERT_TRUE(start_terminal());
    ASSERT_TRUE(enter_client_mode());
    keys(key::kF2);
    ASSERT_TRUE(wait_peer_bytes(kVerboseOn));
    ASSERT_TRUE(wait_screen_text(25, kStatusLine));
    ASSERT_TRUE(wait_for([&] { return screen().row_trimmed(2).empty(); },
                         "the board to give way to the terminal window"));
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(screen().row_trimmed(row), "") << "row " << row << "\n" << describe();
        EXPECT_EQ(cell(40, row).bg, ansi(BLUE)) << "row " << row;
    }
    EXPECT_EQ(cell(1, 25).fg, ansi(WHITE));
    EXPECT_EQ(cell(1, 25).bg, ansi(RED));

    // Back in terminal mode, ESC enters client mode again and says so again.
    ASSERT_TRUE(enter_client_mode());
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes(kClientOn + kVerboseOn + kClientOn));
}

} // namespace
} // namespace e2e
