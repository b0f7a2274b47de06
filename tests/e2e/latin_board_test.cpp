// The board in Latin letters, read back cell by cell through the terminal: asked for with
// PEMRA_GLYPHS=latin (box-drawing lines in UTF-8, the terminal's line-drawing set without it),
// and taken by itself on the Linux console.
#include "pemra_fixture.h"

namespace e2e {
namespace {

struct LatinCase {
    const char* name;
    const char* term;
    const char* locale;
    const char* glyphs; // PEMRA_GLYPHS, nullptr: unset
};

void PrintTo(const LatinCase& c, std::ostream* os) {
    *os << c.name;
}

// Columns 1 to 40 of rows 2 to 22: the labels, the board with the opening position, the labels
// below. Pieces stand in the first cell of their point, the line through the point in the
// second (a blank at column I, where no line runs on).
const char* const kOpening[] = {
    "    1   2   3   4   5   6   7   8   9",  "    r───n───b───a───k───a───b───n───r",
    "    │   │   │   │ \\ │ / │   │   │   │", "    ├───┼───┼───┼───┼───┼───┼───┼───┤",
    "    │   │   │   │ / │ \\ │   │   │   │", "    ├───c───┼───┼───┼───┼───┼───c───┤",
    "    │   │   │   │   │   │   │   │   │",  "    p───┼───p───┼───p───┼───p───┼───p",
    "    │   │   │   │   │   │   │   │   │",  "    ├───┴───┴───┴───┴───┴───┴───┴───┤",
    "    │                               │",  "    ├───┬───┬───┬───┬───┬───┬───┬───┤",
    "    │   │   │   │   │   │   │   │   │",  "    P───┼───P───┼───P───┼───P───┼───P",
    "    │   │   │   │   │   │   │   │   │",  "    ├───C───┼───┼───┼───┼───┼───C───┤",
    "    │   │   │   │ \\ │ / │   │   │   │", "    ├───┼───┼───┼───┼───┼───┼───┼───┤",
    "    │   │   │   │ / │ \\ │   │   │   │", "    R───N───B───A───K───A───B───N───R",
    "    9   8   7   6   5   4   3   2   1",
};

class LatinBoardTest : public PemraTest, public ::testing::WithParamInterface<LatinCase> {
  protected:
    ::testing::AssertionResult start_latin() {
        StartOptions o;
        o.term = GetParam().term;
        o.locale = GetParam().locale;
        if (GetParam().glyphs) o.env.push_back({"PEMRA_GLYPHS", GetParam().glyphs});
        if (auto r = start_terminal(o); !r) return r;
        return enter_client_mode();
    }
    // Columns 1 to 40 of a row, one character a cell, trailing blanks dropped.
    std::string board_row(int row) const {
        std::string s;
        for (int col = 1; col <= 40; ++col) {
            const Cell c = cell(col, row);
            EXPECT_EQ(c.width, 1) << "a double-width glyph at column " << col << ", row " << row;
            s += c.text.empty() ? "?" : c.text;
        }
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
};

TEST_P(LatinBoardTest, OpeningPositionInLettersOnTheBoardsLines) {
    ASSERT_TRUE(start_latin());
    ASSERT_TRUE(wait_cell_text(5, 21, "R"));
    for (int row = 2; row <= 22; ++row)
        EXPECT_EQ(board_row(row), kOpening[row - 2]) << "row " << row << "\n" << describe();

    // Both cells of a piece in its side's colour on the board's light gray.
    struct Piece {
        int col, row, fg;
    } pieces[] = {{5, 21, RED}, {21, 21, RED}, {37, 17 - 2, RED}, {5, 3, BLACK}, {33, 7, BLACK}};
    for (const Piece& p : pieces) {
        for (int half = 0; half < 2; ++half) {
            SCOPED_TRACE("column " + std::to_string(p.col + half) + ", row " +
                         std::to_string(p.row));
            EXPECT_EQ(cell(p.col + half, p.row).fg, ansi(p.fg));
            EXPECT_EQ(cell(p.col + half, p.row).bg, ansi(LIGHTGRAY));
        }
    }
    if (std::string(GetParam().locale) == "C") {
        // Without UTF-8 the lines came through the terminal's line-drawing set.
        for (char c : raw_output())
            ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "a byte beyond ASCII was sent";
    }
}

// The program reads the board back to move a piece (the character at the from-point goes to
// the to-point): in the Latin drawing it reads what it wrote, so the cannon moves as a cannon and
// its point gets its line back. Chinese text elsewhere shows as question marks.
TEST_P(LatinBoardTest, MovesReadTheBoardBackAndOtherChineseIsQuestionMarks) {
    ASSERT_TRUE(start_latin());
    ASSERT_TRUE(peer().send("Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620\r\n"
                            "Game 7 Alpha x Beta 1 H2-E2 893 900 0 1500 1620\r\n"));
    ASSERT_TRUE(wait_cell_text(21, 17, "C"));
    // The marked cross of a cannon's point; the line-drawing set has a plain one only.
    const std::string marked = std::string(GetParam().locale) == "C" ? "┼" : "╋";
    EXPECT_EQ(board_row(17), "    ├───C───┼───┼───C───┼───┼───" + marked + "───┤") << describe();
    EXPECT_EQ(cell(21, 17).fg, ansi(RED));

    ASSERT_TRUE(peer().send("say ~{VPND~}!\r\n")); // two Chinese characters in HZ
    ASSERT_TRUE(wait_screen_contains("say"));
    ASSERT_TRUE(wait_screen_contains("!"));
    int row = 1;
    while (row <= 24 && row_text(row).find("say") == std::string::npos)
        ++row;
    const std::string line = row_text(row).substr(row_text(row).find("say"));
    EXPECT_EQ(line.substr(0, 13), "say   ????  !") << describe();
}

INSTANTIATE_TEST_SUITE_P(
    , LatinBoardTest,
    ::testing::Values(LatinCase{"AskedForInUtf8", "xterm-256color", "C.UTF-8", "latin"},
                      LatinCase{"LinuxConsole", "linux", "C.UTF-8", nullptr},
                      LatinCase{"LineDrawingSetWithoutUtf8", "xterm-256color", "C", "latin"},
                      LatinCase{"LinuxConsoleWithoutUtf8", "linux", "C", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
