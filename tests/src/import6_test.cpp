// Routing of received bytes: tab stops and early scrolling in the three output modes, and the
// assembly of client-mode bytes into the lines that reach the server line parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common.h"
#include "machine/machine.h"
#include "selfcheck.h"
#include "serial_rig.h"

namespace {

using namespace pemra;

// ---- output modes ---------------------------------------------------------------------------

struct Tab {
    // Cursor columns before and after one TAB, counted from 1 within the current window.
    int from, to;
};

// Where a test sets the communication or board window by hand, it calls the mode's function
// directly and so leaves the routing out; Receive is used here for terminal output.
class OutputModes : public rig::ProgramTest {};

TEST_F(OutputModes, TerminalTabStopsCountFromTheColumnBeforeTheCursor) {
    // The target is ((from - 1) / 8 + 1) * 8 + 1 in whole numbers: 8 gives 9, and 9 gives 17. From
    // 73 on it would be 81, beyond the 80 columns, and the cursor stays put.
    const Tab tabs[] = {{1, 9},   {2, 9},   {8, 9},   {9, 17},  {16, 17}, {17, 25},
                        {32, 33}, {65, 73}, {72, 73}, {73, 73}, {75, 75}, {80, 80}};
    for (const Tab& t : tabs) {
        gotoxy(t.from, 5);
        FullScreenMode('\t');
        EXPECT_EQ(wherex(), t.to) << "from column " << t.from;
        EXPECT_EQ(wherey(), 5);
    }
    EXPECT_EQ(Text(1, 5, 80), std::string(80, ' ')); // a TAB writes nothing
}

TEST_F(OutputModes, TwoLettersThenTabReachColumn9) {
    Receive("ab\t");
    EXPECT_EQ(wherex(), 9);
    EXPECT_EQ(Text(1, 1, 9), "ab       ");
}

TEST_F(OutputModes, CommunicationTabStopsCountFromTheCursorColumn) {
    // Here the target is (from / 8 + 1) * 8 + 1, so column 8 already skips to 17 where the
    // terminal stops at 9. From 32 on it would be 41, beyond the window's 38 columns, and the
    // cursor stays.
    const Tab tabs[] = {{1, 9},   {7, 9},   {8, 17},  {15, 17}, {16, 25},
                        {24, 33}, {31, 33}, {32, 32}, {34, 34}, {38, 38}};
    CommWin();
    for (const Tab& t : tabs) {
        gotoxy(t.from, 4);
        CommentMode('\t');
        EXPECT_EQ(wherex(), t.to) << "from column " << t.from;
        EXPECT_EQ(wherey(), 4);
    }
}

TEST_F(OutputModes, BoardModeTabMovesTheKeptCommunicationCursor) {
    // The same stops as in the communication window, applied to comm_x instead of the live cursor.
    const Tab tabs[] = {{1, 9}, {8, 17}, {24, 33}, {32, 32}, {34, 34}};
    for (const Tab& t : tabs) {
        BoardWin();
        // An arbitrary board position, which has to be back after the byte was handled in the
        // other window.
        gotoxy(9, 7);
        comm_x = int16_t(t.from);
        comm_y = 4;
        BoardMode('\t');
        EXPECT_EQ(comm_x, t.to) << "from column " << t.from;
        EXPECT_EQ(comm_y, 4);
        EXPECT_TRUE(WindowIs(5, 3, 40, 21));
        EXPECT_EQ(wherex(), 9);
        EXPECT_EQ(wherey(), 7);
    }
}

TEST_F(OutputModes, TerminalCrLfOnRow23ScrollsAndStaysOnRow23) {
    gotoxy(1, 2);
    cputs("second");
    gotoxy(1, 23);
    cputs("last");
    // The window has 24 rows, but reaching row 24 scrolls at once: "last" moves up to row 22,
    // "second" to row 1, and the cursor is back on row 23 with row 24 blank.
    Receive("\r\n");
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 23);
    EXPECT_EQ(Text(1, 1, 6), "second");
    EXPECT_EQ(Text(1, 22, 4), "last");
    EXPECT_EQ(Text(1, 23, 80), std::string(80, ' '));
    EXPECT_EQ(Text(1, 24, 80), std::string(80, ' '));
    EXPECT_EQ(Text(1, 25, 33), "EXIT: ALT-X      CLIENT MODE: ESC"); // the status line stays
}

TEST_F(OutputModes, LoneLineFeedKeepsTheColumn) {
    gotoxy(7, 10);
    Receive("\n");
    EXPECT_EQ(wherex(), 7);
    EXPECT_EQ(wherey(), 11);

    gotoxy(7, 23); // the row above the last: the scroll puts the cursor at column 1
    Receive("\n");
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 23);
}

TEST_F(OutputModes, FullRowOnRow23WrapsScrollsAndContinuesThere) {
    gotoxy(1, 23);
    const std::string row(80, 'r');
    // The 80th character wraps to row 24, which triggers the scroll before any further byte
    // arrives; the full row is then on 22.
    Receive(row);
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 23);
    Receive("xy");
    EXPECT_EQ(Text(1, 22, 80), row);
    EXPECT_EQ(Text(1, 23, 3), "xy ");
    EXPECT_EQ(Text(1, 24, 80), std::string(80, ' '));
}

TEST_F(OutputModes, NulAndHighBytesAreStoredAsCharacters) {
    // The explicit length is needed because the literal starts with a NUL and would otherwise give
    // an empty string.
    Receive(std::string("\0\xb0\xfe", 3));
    EXPECT_EQ(CellAt(1, 1).ch, 0x00);
    EXPECT_EQ(CellAt(2, 1).ch, 0xB0);
    EXPECT_EQ(CellAt(3, 1).ch, 0xFE);
    EXPECT_EQ(wherex(), 4);
}

TEST_F(OutputModes, CommunicationWindowScrollsOnItsRow23) {
    CommWin();
    clrscr();
    gotoxy(1, 22);
    cputs("old");
    CommentMode('\r');
    // Moves from window row 22 to 23, the last one, and so scrolls: the cursor returns to 22 and
    // "old" goes to 21.
    CommentMode('\n');
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 22);
    // The window starts on screen row 3, so window row 21 is screen row 3 + 20 = 23.
    EXPECT_EQ(Text(43, 3 + 20, 3), "old"); // window row 21
    EXPECT_EQ(Text(43, 3 + 22, 38), std::string(38, ' '));
}

TEST_F(OutputModes, BoardModeWritesAtTheKeptCursorAndGivesTheBoardBack) {
    BoardWin();
    gotoxy(13, 9);
    comm_x = 3;
    comm_y = 4;
    BoardMode('k');
    // Kept column 3 and row 4 count from the window's corner at 43, 3, which gives screen column
    // 45, row 6.
    const plat::Cell& cell = CellAt(43 + 2, 3 + 3);
    EXPECT_EQ(cell.ch, 'k');
    EXPECT_EQ(cell.attr, CommWinbcolor * 16 + CommWinfcolor);
    EXPECT_EQ(comm_x, 4);
    EXPECT_EQ(comm_y, 4);
    EXPECT_TRUE(WindowIs(5, 3, 40, 21));
    EXPECT_EQ(wherex(), 13);
    EXPECT_EQ(wherey(), 9);
    // The colours have to be given back along with the window, or later board drawing would use
    // the communication window's.
    EXPECT_EQ(plat::machine().screen.attr(), BWinbcolor * 16 + BWinfcolor);
}

TEST_F(OutputModes, BoardModeWrapOnTheLastColumnScrollsTheCommunicationWindow) {
    BoardWin();
    gotoxy(13, 9);
    comm_x = 38;
    comm_y = 22;
    // The byte fills column 38 of row 22, and the wrap to row 23 scrolls, so the kept cursor ends
    // at column 1 of row 22.
    BoardMode('Q');
    EXPECT_EQ(comm_x, 1);
    EXPECT_EQ(comm_y, 22);
    EXPECT_EQ(CellAt(80, 3 + 20).ch, 'Q'); // scrolled up from window row 22 to 21
    EXPECT_EQ(Text(43, 25, 38), std::string(38, ' '));
    EXPECT_TRUE(WindowIs(5, 3, 40, 21));
    EXPECT_EQ(wherex(), 13);
    EXPECT_EQ(wherey(), 9);
    EXPECT_EQ(plat::machine().screen.attr(), BWinbcolor * 16 + BWinfcolor);
}

// ---- line assembly --------------------------------------------------------------------------

// Every line that reaches the parser, seen through the parser's own fields.
struct Parsed {
    // Held as strings, so the values outlast the parser call they came from.
    std::string keystr, node;
};
// Global because Probe is a free function with no test object to write to; SetUp empties it for
// the next test.
std::vector<Parsed> g_parsed;
void Probe(const LineFields& f) {
    g_parsed.push_back({f.keystr, f.node});
}

class LineAssembly : public rig::ProgramTest {
  protected:
    void SetUp() override {
        rig::ProgramTest::SetUp();
        g_parsed.clear();
        // Set before any byte is received, so that no line reaches the parser unrecorded.
        line_fields_probe = Probe;
        InitWin(); // client mode, communication window focused
        TakeSent();
    }
    void TearDown() override {
        // Removed again so that tests outside this fixture do not record into g_parsed.
        line_fields_probe = nullptr;
        rig::ProgramTest::TearDown();
    }
    // The point starts at column 0 here, so E2 shows that the parser acted on a H2-E2 line and did
    // not just receive it.
    static bool MovedToE2() { return cursor_x == 'E' && cursor_y == 2; }
};

TEST_F(LineAssembly, ShownFirstThenHandedOnWithoutCrLf) {
    Receive("abcd\r\n");
    ASSERT_EQ(g_parsed.size(), 1u);
    EXPECT_EQ(g_parsed[0].keystr, "abcd");
    EXPECT_EQ(Text(43, 3, 5), "abcd ");
    EXPECT_TRUE(WindowIs(43, 3, 80, 25));
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 2);
}

TEST_F(LineAssembly, EmptyLinesAreNotHandedOn) {
    // Repeated and reversed line ends with no byte between them must not reach the parser as empty
    // lines.
    Receive("\r\n\n\r\r\n");
    EXPECT_TRUE(g_parsed.empty());
}

TEST_F(LineAssembly, CommunicationCursorIsPutBackAfterTheParserDrewOnTheBoard) {
    // The two lines take window rows 1 and 2, so output continues on row 3, screen row 5, although
    // the parser drew on the board in between.
    Receive("xy\r\n(x) H2-E2\r\n");
    ASSERT_EQ(g_parsed.size(), 2u);
    EXPECT_TRUE(MovedToE2());
    EXPECT_EQ(red_to_move, 0);
    EXPECT_TRUE(WindowIs(43, 3, 80, 25));
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 3);
    EXPECT_EQ(comm_x, 1);
    EXPECT_EQ(comm_y, 3);
    Receive("z");
    EXPECT_EQ(CellAt(43, 5).ch, 'z');
}

TEST_F(LineAssembly, WithTheBoardFocusedTheParsersWindowStays) {
    SwitchWin();
    ASSERT_EQ(cursor_in_board, 1);
    Receive("(x) H2-E2\r\n");
    EXPECT_TRUE(MovedToE2());
    EXPECT_TRUE(WindowIs(5, 3, 40, 21));
    // With the board focused nothing puts the communication cursor back: the console cursor stays
    // on the point the move went to.
    EXPECT_EQ(wherex(), xrel('E'));
    EXPECT_EQ(wherey(), yrel(2));
    EXPECT_EQ(Text(43, 3, 9), "(x) H2-E2"); // shown in the communication window all the same
}

TEST_F(LineAssembly, NewGameTakesTheFocusFromTheBoard) {
    SwitchWin();
    ASSERT_EQ(cursor_in_board, 1);
    Receive("Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620\r\n");
    EXPECT_EQ(current_game, 7);
    EXPECT_EQ(cursor_in_board, 0);
    EXPECT_TRUE(WindowIs(43, 3, 80, 25));
    // Row 1, not 2 as after an ordinary line: the window starts over. The blank after "ab" below
    // shows that the text of the game line is gone.
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 1);
    Receive("ab");
    EXPECT_EQ(Text(43, 3, 3), "ab ");
}

struct Length {
    const char* name;
    std::string bytes; // up to, without, the line end
    bool handed_on;
    // The expected keystr; for a line that was cut, it tells which part survived.
    const char* first_word;
};

// Has to stay above kLengths, whose initializers take pieces of it; 310 is the longest piece
// taken.
const std::string kBlanks(400, ' ');
// Up to 157 bytes are handed on; at 158 the collected bytes are dropped and collecting starts
// anew. Of200 has 5 + 148 + 5 = 158 bytes up to "A0-B1", so just the 42 from "(tail" on arrive.
// Of316 is 2 * 158 and leaves nothing. A TAB counts as one byte whatever its width on screen, and
// the 151 CRs count as none.
const Length kLengths[] = {
    {"Of157", "(" + kBlanks.substr(0, 151) + "H2-E2", true, "("},
    {"Of158", "(" + kBlanks.substr(0, 152) + "H2-E2", false, ""},
    {"Of200",
     "(head" + kBlanks.substr(0, 148) + "A0-B1" + "(tail" + kBlanks.substr(0, 32) + "H2-E2", true,
     "(tail"},
    {"Of316", "(" + kBlanks.substr(0, 310) + "H2-E2", false, ""},
    {"TabCountsAsOne157", "(\t" + kBlanks.substr(0, 150) + "H2-E2", true, "("},
    {"TabCountsAsOne158", "(\t" + kBlanks.substr(0, 151) + "H2-E2", false, ""},
    {"CrNotCounted", "(" + std::string(151, '\r') + kBlanks.substr(0, 151) + "H2-E2", true, "("},
};

// Prints the name in place of hundreds of blanks.
void PrintTo(const Length& l, std::ostream* os) {
    *os << l.name;
}

class LineLength : public LineAssembly, public ::testing::WithParamInterface<Length> {};

TEST_P(LineLength, BoundIsTestedBeforeEachByte) {
    Receive(GetParam().bytes + "\r\n");
    if (GetParam().handed_on) {
        ASSERT_EQ(g_parsed.size(), 1u);
        EXPECT_EQ(g_parsed[0].keystr, GetParam().first_word);
        // The move stands at the very end, so finding it whole shows that the last bytes were
        // kept.
        EXPECT_EQ(g_parsed[0].node, "H2-E2");
        EXPECT_TRUE(MovedToE2());
    } else {
        EXPECT_TRUE(g_parsed.empty());
        // No move was made from the dropped bytes.
        EXPECT_EQ(cursor_x, 0);
    }
    // The next line starts afresh.
    g_parsed.clear();
    // A dropped or completed line must leave nothing behind in front of the next one.
    Receive("next\r\n");
    ASSERT_EQ(g_parsed.size(), 1u);
    EXPECT_EQ(g_parsed[0].keystr, "next");
}

INSTANTIATE_TEST_SUITE_P(Lines, LineLength, ::testing::ValuesIn(kLengths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineAssembly, NulIsStoredAndEndsTheLineForTheParser) {
    // Length 12 counts the NUL and the CR LF. The parser reads up to the NUL, so it sees an empty
    // text and makes no move.
    Receive(std::string("\0(x) H2-E2\r\n", 12));
    ASSERT_EQ(g_parsed.size(), 1u); // not empty: the NUL is a byte of the line
    EXPECT_EQ(g_parsed[0].keystr, "");
    EXPECT_EQ(cursor_x, 0);

    g_parsed.clear();
    // With the NUL further on, the first field is still found, but the move behind it is not.
    Receive(std::string("(x)\0 H2-E2\r\n", 12));
    ASSERT_EQ(g_parsed.size(), 1u);
    EXPECT_EQ(g_parsed[0].keystr, "(x)");
    EXPECT_EQ(g_parsed[0].node, "");
    EXPECT_EQ(cursor_x, 0);
}

TEST_F(LineAssembly, TerminalModeCollectsNothing) {
    SwitchToFullScreen();
    Receive("(x) H2-E2\r\nhalf");
    EXPECT_TRUE(g_parsed.empty());
    InitWin();
    // Had "half" been collected in terminal mode, this line feed would complete it and hand it on.
    Receive("\n");
    EXPECT_TRUE(g_parsed.empty());
}

TEST_F(LineAssembly, PartLineSurvivesTerminalMode) {
    Receive("(x) H2");
    SwitchToFullScreen();
    // Arrives in the middle of the line, yet is neither appended to "(x) H2" nor allowed to end
    // it; the rest joins up once client mode is back.
    Receive("other\r\n");
    InitWin();
    Receive("-E2\r\n");
    ASSERT_EQ(g_parsed.size(), 1u);
    EXPECT_EQ(g_parsed[0].node, "H2-E2");
    EXPECT_TRUE(MovedToE2());
}

} // namespace
