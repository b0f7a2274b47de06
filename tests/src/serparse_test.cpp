// The server line parser: each kind of line with the state before and after it, the screen it
// leaves and what it sends; lines that end early or carry words too long for their fields.
#include <functional>
#include <vector>

#include "client_support.h"
#include "selfcheck.h"

namespace clienttest {
namespace {

using namespace pemra;

constexpr int kRedPanel = 23, kBlackPanel = 1;

class ParseTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        EnterClientMode();
        SetTick(1000);
    }
    // Following game n, created from nothing: red to move, both clocks 900 s.
    void Follow(int n) {
        Parse("Game " + std::to_string(n) + " Alpha x Beta created. 0 - 900 900 0 1500 1620");
        TakeSent();
    }
    static std::string Panel(int row) { return Text(1, row, 42); }
    static std::string Title(int row) { return Text(43, row, 38); }
    static bool OpeningPosition() {
        return PointBytes('H', 2)[0] == char(0xC5) && PointBytes('E', 2) == "&`" &&
               PointBytes('B', 0)[0] == char(0xC2) && PointBytes('C', 2) == "&`";
    }
    static std::string Pad(const std::string& s, size_t n) {
        return s + std::string(n - s.size(), ' ');
    }
};

struct ParseCase {
    const char* name;
    int follow; // game followed before the line, 0 for none
    const char* line;
    status result;
    const char* sent; // text on the line afterwards
    std::function<void()> check;
};

TEST_F(ParseTest, LinesOfEveryKind) {
    const ParseCase cases[] = {
        {"creation from nothing", 0, "Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620", HIDE,
         "",
         [] {
             EXPECT_EQ(current_game, 7);
             EXPECT_EQ(red_to_move, 1);
             EXPECT_EQ(redtime, 900);
             EXPECT_EQ(blacktime, 900);
             EXPECT_EQ(prev_time, 2000);
             EXPECT_EQ(Panel(kRedPanel), Pad(" 15:00   (1500) Alpha", 42));
             EXPECT_EQ(Panel(kBlackPanel), Pad(" 15:00   (1620) Beta", 42));
             EXPECT_EQ(Attr(1, kRedPanel), 0x7E);
             EXPECT_EQ(Title(1), Pad("GAME 7", 38));
             EXPECT_EQ(Attr(43, 1), 0x4F);
             EXPECT_EQ(Attr(80, 2), 0x4F);
             EXPECT_TRUE(WindowIs(5, 3, 40, 21));
             EXPECT_EQ(Cursor().col, 17);
             EXPECT_EQ(Cursor().row, 11);
             EXPECT_EQ(cursor_x, 0); // the board cursor is not moved
             EXPECT_TRUE(OpeningPosition());
         }},
        {"move report", 7, "Game 7 Alpha x Beta 1 H2-E2 893 900 0 1500 1620", HIDE, "",
         [] {
             EXPECT_EQ(Text(1, kRedPanel, 6), " 14:53");
             EXPECT_EQ(Text(31, kRedPanel, 5), "H2-E2");
             EXPECT_EQ(Text(10, kRedPanel, 6), "(1500)");
             EXPECT_EQ(Text(31, kBlackPanel, 5), "     ");
             EXPECT_EQ(Text(1, kBlackPanel, 6), " 15:00");
             EXPECT_EQ(red_to_move, 0);
             EXPECT_EQ(redtime, 893);
             EXPECT_EQ(blacktime, 900);
             EXPECT_EQ(PointBytes('E', 2)[0], char(0xC5));
             EXPECT_EQ(PointBytes('H', 2), "&o");
             EXPECT_EQ(cursor_x, 'E');
             EXPECT_EQ(cursor_y, 2);
             EXPECT_EQ(prev_time, 2000);
             EXPECT_TRUE(WindowIs(5, 3, 40, 21));
             EXPECT_EQ(Cursor().col, xrel('E'));
             EXPECT_EQ(Cursor().row, yrel(2));
         }},
        {"observation added, odd move", 7,
         "observe: Game 12 Gamma x Delta added list. 3 B0-C2 840 870 0 1710 1655", HIDE, "ob 7\r",
         [] {
             EXPECT_EQ(current_game, 12);
             EXPECT_EQ(red_to_move, 1);
             EXPECT_EQ(Panel(kRedPanel), Pad(" 14:00   (1710) Gamma         B0-C2", 42));
             EXPECT_EQ(Panel(kBlackPanel), Pad(" 14:30   (1655) Delta", 42));
             EXPECT_EQ(Title(1), Pad("GAME 12", 38));
             EXPECT_TRUE(OpeningPosition());
             EXPECT_TRUE(WindowIs(1, 23, 42, 23));
             EXPECT_EQ(Cursor().col, 36);
         }},
        {"observation added, even move", 7,
         "observe: Game 12 Gamma x Delta added list. 0 B0-C2 840 870 0 1710 1655", HIDE, "ob 7\r",
         [] {
             EXPECT_EQ(Text(31, kBlackPanel, 5), "B0-C2");
             EXPECT_EQ(Text(31, kRedPanel, 5), "     ");
             EXPECT_TRUE(WindowIs(1, 1, 42, 1));
         }},
        {"observation added from nothing", 0,
         "observe: Game 12 Gamma x Delta added to your list. 3 B0-C2 840 870 0 1710 1655", HIDE, "",
         [] { EXPECT_EQ(current_game, 12); }},
        {"move line, nothing followed", 0, "(x) H2-E2", HIDE, "",
         [] {
             EXPECT_EQ(PointBytes('E', 2)[0], char(0xC5));
             EXPECT_EQ(cursor_x, 'E');
             EXPECT_EQ(cursor_y, 2);
             EXPECT_EQ(red_to_move, 0);
             EXPECT_EQ(current_game, 0);
             EXPECT_EQ(Panel(kRedPanel), std::string(42, ' '));
         }},
        {"move line, following", 7, "(12) H2-E2", HIDE, "",
         [] {
             EXPECT_EQ(red_to_move, 0);
             EXPECT_EQ(redtime, 900);
             EXPECT_EQ(prev_time, 1000);
             EXPECT_EQ(Text(31, kRedPanel, 5), "     ");
             EXPECT_EQ(PointBytes('H', 2), "&o");
         }},
        {"observation ended", 12, "observe: Game 12 Gamma x Delta xyz", SHOW, "",
         [] {
             EXPECT_EQ(current_game, 0);
             EXPECT_EQ(redtime, 900);
             EXPECT_EQ(Panel(kRedPanel), std::string(42, ' '));
             EXPECT_EQ(Title(1), std::string(38, ' '));
             EXPECT_TRUE(WindowIs(43, 3, 80, 25));
         }},
        {"observation added for the followed game ends it", 12,
         "observe: Game 12 Gamma x Delta added list. 3 B0-C2 840 870 0 1710 1655", SHOW, "",
         [] {
             EXPECT_EQ(current_game, 0);
             EXPECT_EQ(Panel(kRedPanel), std::string(42, ' '));
         }},
        {"game notice for another game", 7, "Game 9 Eta x Theta xyz", SHOW, "",
         [] {
             EXPECT_EQ(current_game, 0);
             EXPECT_EQ(red_to_move, 1);
             EXPECT_EQ(Title(1), Pad("GAME 7", 38));
             EXPECT_EQ(Text(43, 2, 37), Pad("Eta x Theta xyz", 37));
             EXPECT_EQ(Attr(43, 2), 0x4F);
             EXPECT_TRUE(WindowIs(43, 1, 80, 2));
             EXPECT_EQ(Cursor().col, 16);
             EXPECT_EQ(Cursor().row, 2);
         }},
        {"created without its period", 7, "Game 7 Alpha x Beta created", SHOW, "",
         [] {
             EXPECT_EQ(current_game, 0);
             EXPECT_EQ(Text(43, 2, 37), Pad("Alpha x Beta created", 37));
         }},
        {"save notice", 7, "Game Saved xyz", SHOW, "", [] { EXPECT_EQ(current_game, 7); }},
        {"observe, not a game", 7, "observe: Games 7", SHOW, "",
         [] { EXPECT_EQ(current_game, 7); }},
        {"creation of the followed game", 7, "Game 7 Alpha x Beta created. 2 - 300 400 0 1 2", HIDE,
         "",
         [] {
             EXPECT_EQ(current_game, 7);
             EXPECT_EQ(redtime, 300);
             EXPECT_EQ(blacktime, 400);
             EXPECT_EQ(Panel(kBlackPanel), Pad("  6:40   (   2) Beta", 42));
         }},
        {"creation replacing a game", 7, "Game 8 Eps x Zeta created. 0 - 60 60 0 1 2", HIDE,
         "ob 7\r", [] { EXPECT_EQ(current_game, 8); }},
        {"move report for another game", 7, "Game 9 Eta x Theta 1 B0-C2 50 60 0 1 2", HIDE, "",
         [] {
             EXPECT_EQ(current_game, 7);
             EXPECT_EQ(redtime, 50);
             EXPECT_EQ(Text(31, kRedPanel, 5), "B0-C2");
             EXPECT_EQ(PointBytes('C', 2)[0], char(0xC2));
         }},
        {"move report with nothing followed", 0, "Game 9 Eta x Theta 1 B0-C2 50 60 0 1 2", HIDE, "",
         [] {
             EXPECT_EQ(current_game, 0);
             EXPECT_EQ(red_to_move, 0);
             EXPECT_EQ(Text(1, kRedPanel, 6), "  0:50");
         }},
        {"other first word", 7, "Gamer 9 Eta x Theta xyz", HIDE, "",
         [] { EXPECT_EQ(current_game, 7); }},
        {"first word after blanks", 7, "  Game 9 Eta x Theta xyz", SHOW, "",
         [] { EXPECT_EQ(current_game, 0); }},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.follow) Follow(c.follow);
        SetTick(2000);
        if (c.follow) prev_time = 1000;
        EXPECT_EQ(Parse(c.line), c.result);
        EXPECT_EQ(TakeSent(), c.sent);
        c.check();
    }
}

// The server is told to stop sending the old game before the screen is redrawn for the new.
TEST_F(ParseTest, ReplacedGameIsGivenUpBeforeTheRedraw) {
    Follow(7);
    Parse("(x) H2-E2");
    std::string board_at_send;
    OnSend([&](const std::string&) {
        if (board_at_send.empty()) board_at_send = PointBytes('E', 2);
    });
    Parse("observe: Game 12 Gamma x Delta added list. 3 B0-C2 840 870 0 1710 1655");
    EXPECT_EQ(TakeSent(), "ob 7\r");
    EXPECT_EQ(board_at_send[0], char(0xC5)); // still the moved cannon
    EXPECT_EQ(PointBytes('E', 2), "&`");
}

TEST_F(ParseTest, MoveReportSetsTheSecondAndHandsTheClockOver) {
    Follow(7);
    SetTick(1500);
    Parse("Game 7 Alpha x Beta 1 H2-E2 893 900 0 1500 1620");
    EXPECT_EQ(prev_time, 1500);
    EXPECT_EQ(red_to_move, 0);
    Parse("Game 7 Alpha x Beta 2 H7-E7 893 880 0 1500 1620");
    EXPECT_EQ(red_to_move, 1);
    EXPECT_EQ(Text(1, kBlackPanel, 6), " 14:40");
    EXPECT_EQ(Text(31, kBlackPanel, 5), "H7-E7");
    EXPECT_EQ(Text(31, kRedPanel, 5), "     ");
    EXPECT_EQ(Text(1, kRedPanel, 6), " 14:53");
}

struct PanelCase {
    int seconds;
    const char* shown;
};

TEST_F(ParseTest, PanelClockFormatting) {
    const PanelCase cases[] = {{59, "  0:59"},      {3600, " 60:00"}, {32767, "546:07"},
                               {-1, "  0:-1"},      {-75, " -1:-15"}, {0, "  0:00"},
                               {-32768, "-546:-8"}, {600, " 10:00"}};
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.seconds);
        Parse("Game 7 Alpha x Beta created. 0 - " + std::to_string(c.seconds) + " 1 0 950 -5");
        const std::string shown = c.shown;
        EXPECT_EQ(Text(1, kRedPanel, int(shown.size())), shown);
        EXPECT_EQ(Text(int(shown.size()) + 1, kRedPanel, 9 - int(shown.size())),
                  std::string(9 - shown.size(), ' '));
        EXPECT_EQ(Text(10, kRedPanel, 6), "( 950)");
        EXPECT_EQ(Text(10, kBlackPanel, 6), "(  -5)");
    }
}

TEST_F(ParseTest, PanelNameFormatting) {
    Parse("Game 7 Alphabetically x Beta created. 0 - 1 1 0 1 1");
    EXPECT_EQ(Text(17, kRedPanel, 26), Pad("Alphabetic", 26));
    Parse("Game 7 Bob x Beta created. 0 - 1 1 0 1 1");
    EXPECT_EQ(Text(17, kRedPanel, 10), "Bob       ");
    // A name longer than its field is cut there; the rest of the word is not the next field.
    Parse("Game 7 Alphabeticallylongernamehere x Beta created. 0 - 1 1 0 1 1");
    EXPECT_EQ(Text(17, kRedPanel, 10), "Alphabetic");
    EXPECT_EQ(Text(17, kBlackPanel, 10), "Beta      ");
    EXPECT_EQ(current_game, 7);
}

// Fields the line does not supply are not written: the clocks keep their values, the ratings
// show 0, and a line without the fields its kind needs to act changes nothing.
TEST_F(ParseTest, LinesThatEndEarly) {
    Follow(7);
    redtime = 123;
    blacktime = 456;
    Parse("Game 7 Alpha x Beta created.");
    EXPECT_EQ(current_game, 7);
    EXPECT_EQ(redtime, 123);
    EXPECT_EQ(blacktime, 456);
    EXPECT_EQ(Text(1, kRedPanel, 15), "  2:03   (   0)");

    Parse("Game 7 Alpha x Beta created. 0 - 600");
    EXPECT_EQ(redtime, 600);
    EXPECT_EQ(blacktime, 456);

    Parse("Game 7 Alpha x Beta created. 0 - 600 nine 0 1 2");
    EXPECT_EQ(blacktime, 456);

    // Ends after the black name: its second word, the game number, makes it a move report,
    // which has no move text to act on.
    const std::string before_panels = Panel(kRedPanel) + Panel(kBlackPanel);
    EXPECT_EQ(Parse("Game 7 Alpha x Beta"), HIDE);
    EXPECT_EQ(Parse("Game 7 Alpha x Beta 12"), HIDE);
    EXPECT_EQ(red_to_move, 1);
    EXPECT_EQ(Panel(kRedPanel) + Panel(kBlackPanel), before_panels);

    // A move report with its move text but no clocks: clocks kept, the move shown.
    redtime = 77;
    EXPECT_EQ(Parse("Game 7 Alpha x Beta 1 H2-E2"), HIDE);
    EXPECT_EQ(redtime, 77);
    EXPECT_EQ(red_to_move, 0);
    EXPECT_EQ(Text(1, kRedPanel, 6), "  1:17");
    EXPECT_EQ(PointBytes('E', 2)[0], char(0xC5));

    // "Game" alone, or with "created." as its only word, is no kind of line.
    EXPECT_EQ(Parse("Game"), SHOW);
    EXPECT_EQ(Parse("Game "), SHOW);
    Parse("Game created.");
    Parse("Game created. 0 - 1 1 0 1 1");
    Parse("Game 9 created.");
    EXPECT_EQ(current_game, 7);
    EXPECT_EQ(redtime, 77);
    EXPECT_EQ(TakeSent(), "");
}

TEST_F(ParseTest, ObservationLinesThatEndEarly) {
    Follow(7);
    const char* lines[] = {
        "observe:",
        "observe: ",
        "observe: Game",
        "observe: Game ",
        "observe: Game x",
        "observe: Game 12 Gamma x Delta added", // no "list."
        "observe: Game 12 Gamma x Delta added to the watch",
        "observe: Game 12 Gamma x Delta Added list. 3 B0-C2 840 870 0 1710 1655",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        Parse(line);
        EXPECT_EQ(current_game, 7);
        EXPECT_EQ(TakeSent(), "");
        EXPECT_EQ(Title(1), Pad("GAME 7", 38));
    }
    // "list." at the very end: followed, with the clocks kept and no move text shown.
    redtime = 5;
    Parse("observe: Game 12 Gamma x Delta added list.");
    EXPECT_EQ(TakeSent(), "ob 7\r");
    EXPECT_EQ(current_game, 12);
    EXPECT_EQ(redtime, 5);
    EXPECT_EQ(Text(31, kRedPanel, 12), std::string(12, ' '));
    EXPECT_EQ(Text(31, kBlackPanel, 12), std::string(12, ' '));
}

// A move text whose columns are not A-I or rows not 0-9 moves nothing and leaves the cursor;
// the move is still handed to the other side, by a move line as by a move report.
TEST_F(ParseTest, MovesOffTheBoardAreWithheldButTheTurnPasses) {
    const char* texts[] = {"J2-E2",
                           "H2-E:",
                           "h2-e2",
                           "@2-E2",
                           "H2-EA",
                           "H2",
                           "H2-E",
                           "\xC8"
                           "2-E2"};
    Follow(7);
    cursor_x = 'C';
    cursor_y = 3;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const int16_t side = red_to_move;
        Parse(std::string("(x) ") + text);
        EXPECT_EQ(red_to_move, side ? 0 : 1) << "the move line hands the move over";
        EXPECT_EQ(cursor_x, 'C');
        EXPECT_EQ(cursor_y, 3);
        Parse(std::string("Game 7 Alpha x Beta 1 ") + text + " 800 800 0 1 2");
        EXPECT_EQ(red_to_move, side) << "and the move report hands it back";
        EXPECT_TRUE(redtime == 800 || blacktime == 800);
        EXPECT_EQ(cursor_x, 'C');
        EXPECT_EQ(cursor_y, 3);
        EXPECT_TRUE(OpeningPosition());
    }
    // A move line without a move text is a move line all the same.
    for (const char* line : {"(", "(x)", "(x) ", "(x)H2-E2"}) {
        const int16_t side = red_to_move;
        EXPECT_EQ(Parse(line), HIDE);
        EXPECT_EQ(red_to_move, side ? 0 : 1) << line;
    }
    EXPECT_TRUE(OpeningPosition());
    EXPECT_EQ(offboard_points, 0u);
    // Extra characters of an over-long move text are dropped with the word.
    Parse("(x) H2-E2-and-more");
    EXPECT_EQ(PointBytes('E', 2)[0], char(0xC5));
}

TEST_F(ParseTest, WordsLongerThanTheirFieldsAreCut) {
    LineFields seen{};
    static LineFields* out;
    out = &seen;
    line_fields_probe = [](const LineFields& f) {
        EXPECT_TRUE(LineFieldsSound(f));
        *out = f;
    };
    // The third word keeps 2 characters; the rest of it is skipped, not read as the black name.
    Parse("Game 7 Alpha xyz Beta created. 0 - 1 2 0 3 4");
    EXPECT_STREQ(seen.none, "xy");
    EXPECT_STREQ(seen.blackname, "Beta");
    EXPECT_EQ(current_game, 7);
    // A fifth word of 9 characters or more never equals a keyword.
    Parse("Game 8 A x B created.xx 0 - 1 2 0 3 4");
    EXPECT_STREQ(seen.str, "created.x");
    EXPECT_EQ(current_game, 0);
    Parse("Game 7 " + std::string(40, 'N') + " x " + std::string(30, 'M') + " created.");
    EXPECT_EQ(std::string(seen.redname), std::string(19, 'N'));
    EXPECT_EQ(std::string(seen.blackname), std::string(19, 'M'));
    EXPECT_EQ(current_game, 7);
    Parse(std::string(100, 'K') + " 1 2");
    EXPECT_EQ(std::string(seen.keystr), std::string(19, 'K'));
}

struct NumberCase {
    const char* text;
    int16_t value;
};

// Numbers read into 16 bits wrap as a 16-bit int does; a number stops at its last digit.
TEST_F(ParseTest, NumbersWrapToSixteenBits) {
    const NumberCase cases[] = {{"900", 900},      {"-75", -75},
                                {"+12", 12},       {"32767", 32767},
                                {"32768", -32768}, {"65536", 0},
                                {"70000", 4464},   {"-32769", 32767},
                                {"012", 12},       {"99999999999999999999999", int16_t(-1)}};
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        Parse(std::string("Game 7 A x B created. 0 - ") + c.text + " 5 0 1 2");
        EXPECT_EQ(redtime, c.value);
        EXPECT_EQ(blacktime, 5);
    }
    // A number followed by letters: the letters are the next field.
    Parse("Game 7 A x B created. 0 - 600abc 5 0 1 2");
    EXPECT_EQ(redtime, 600);
    EXPECT_EQ(blacktime, 5);
    Parse("Game 7 A x B created. 0 - 600 -x 0 1 2");
    EXPECT_EQ(blacktime, 5);
}

// The notice's text stays on the title window's second row, cut short of its last cell, so
// that the game number above it stays; control bytes are shown as blanks.
TEST_F(ParseTest, GameNoticeTextStaysOnItsRow) {
    Follow(7);
    Parse("Game 7 " + std::string(60, 'w') + " x y resigns");
    EXPECT_EQ(Title(1), Pad("GAME 7", 38));
    EXPECT_EQ(Text(43, 2, 37), std::string(37, 'w'));
    EXPECT_EQ(Cursor().col, 38);
    EXPECT_EQ(Cursor().row, 2);
    Parse("Game 7 a\bb\ac\nd\re f");
    EXPECT_EQ(Title(1), Pad("GAME 7", 38));
    EXPECT_EQ(Text(43, 2, 37), Pad("a b c d e f", 37));
    Parse("Game Over");
    EXPECT_EQ(Text(43, 2, 37), Pad("Over", 37));
}

} // namespace
} // namespace clienttest
