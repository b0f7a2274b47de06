// The Latin drawing: which terminals get it, the pieces' letters, the line shapes in each of
// their forms, the stand-ins for other text, and a board row as the row model reads it.
#include "term/latin.h"

#include <gtest/gtest.h>

#include <string>

#include "display/display.h"
#include "row_fixture.h"
#include "term/rowmodel.h"
#include "text_support.h"

namespace plat::term {
namespace {

std::string str(Glyph g) {
    return std::string(g.view());
}

// xterm's alternate character set, as its terminfo entry gives it.
constexpr const char kXtermSmacs[] = "\x1b(0", kXtermRmacs[] = "\x1b(B";
constexpr const char kXtermAcsc[] = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";

TEST(ChooseDrawing, AskedForOrTheTerminalsOwn) {
    const struct {
        const char* glyphs;
        const char* term;
        bool utf8;
        Drawing want;
    } cases[] = {
        {nullptr, "xterm-256color", true, Drawing::cjk},
        {nullptr, "xterm-256color", false, Drawing::none}, // no display system without UTF-8
        {nullptr, "linux", true, Drawing::latin},          // the console has no CJK fonts
        {nullptr, "linux-16color", true, Drawing::latin},
        {nullptr, "linux", false, Drawing::latin},
        {nullptr, "linuxish", true, Drawing::cjk},
        {nullptr, nullptr, true, Drawing::cjk},
        {"latin", "xterm-256color", true, Drawing::latin},
        {"latin", "xterm-256color", false, Drawing::latin},
        {"cjk", "linux", true, Drawing::cjk}, // asked for: the user's font may have them
        {"cjk", "xterm", false, Drawing::none},
        {"", "linux", true, Drawing::latin}, // empty or unknown values count as unset
        {"LATIN", "xterm", true, Drawing::cjk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.glyphs ? c.glyphs : "(unset)") + " " +
                     (c.term ? c.term : "(no TERM)") + (c.utf8 ? " UTF-8" : " not UTF-8"));
        EXPECT_EQ(choose_drawing(c.glyphs, c.term, c.utf8), c.want);
    }
}

TEST(LatinPieces, FenLettersUpperForRedWithTheLineThroughThePoint) {
    const LatinGlyphs latin(true, {}, {}, {});
    const struct {
        uint16_t code; // 7-bit bytes, as the program writes them
        uint8_t fg;
        const char* letter;
    } cases[] = {
        // Characters of one side: the character tells the side, whatever the colour.
        {0x4B27, 4, "K"},
        {0x3D2B, 0, "k"},
        {0x4B27, 0, "K"},
        {0x4A4B, 4, "A"},
        {0x4A3F, 0, "a"},
        {0x4F60, 4, "B"},
        {0x4F73, 0, "b"},
        {0x3178, 4, "P"},
        {0x5764, 0, "p"},
        // Characters both sides share: the colour tells, red (bright or not) upper case.
        {0x426D, 4, "N"},
        {0x426D, 0, "n"},
        {0x3335, 12, "R"},
        {0x3335, 0, "r"},
        {0x455A, 4, "C"},
        {0x455A, 7, "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.letter) + " fg " + std::to_string(c.fg));
        for (const uint8_t high : {0x00, 0x80}) { // HzPutc's bytes, with or without bit 7
            const uint8_t b1 = uint8_t(c.code >> 8 | high), b2 = uint8_t(c.code | high);
            EXPECT_EQ(str(latin.piece(b1, b2, c.fg, true)), std::string(c.letter) + "─");
            EXPECT_EQ(str(latin.piece(b1, b2, c.fg, false)), std::string(c.letter) + " ");
        }
    }
    // Not a piece: drawn as any pair.
    EXPECT_EQ(str(latin.piece(0x56, 0x50, 4, true)), "??"); // 中
    EXPECT_EQ(str(latin.piece(0x26, 0x60, 4, true)), "┼─");
}

TEST(LatinLines, BoxDrawingTheTerminalsLineSetOrAscii) {
    const LatinGlyphs unicode(true, kXtermSmacs, kXtermRmacs, kXtermAcsc);
    const LatinGlyphs xterm(false, kXtermSmacs, kXtermRmacs, kXtermAcsc);
    // The Linux console's: shift out and in, its own bytes for some letters.
    const LatinGlyphs console(false, "\x0e", "\x0f", "jjkkllmmnnqQxXttuuvvww");
    const LatinGlyphs no_set(false, {}, {}, kXtermAcsc);
    const LatinGlyphs missing_cross(false, kXtermSmacs, kXtermRmacs, "jjkkllmmqqttuuvvwwxx");
    const LatinGlyphs long_switch(false, std::string(20, 'x'), kXtermRmacs, kXtermAcsc);
    EXPECT_EQ(unicode.line_form(), LatinGlyphs::Lines::unicode);
    EXPECT_EQ(xterm.line_form(), LatinGlyphs::Lines::acs);
    EXPECT_EQ(console.line_form(), LatinGlyphs::Lines::acs);
    for (const LatinGlyphs* l : {&no_set, &missing_cross, &long_switch})
        EXPECT_EQ(l->line_form(), LatinGlyphs::Lines::ascii);

    const struct {
        uint8_t second;
        const char *unicode, *xterm, *console, *ascii;
    } cases[] = {
        {0x33, "┌─", "\x1b(0lq\x1b(B", "\x0elQ\x0f", "+-"}, // top-left corner
        {0x37, "┐ ", "\x1b(0k\x1b(B ", "\x0ek\x0f ", "+ "}, // top-right corner
        {0x26, "│ ", "\x1b(0x\x1b(B ", "\x0eX\x0f ", "| "}, // vertical
        {0x25, "──", "\x1b(0qq\x1b(B", "\x0eQQ\x0f", "--"}, // horizontal
        {0x6F, "╋─", "\x1b(0nq\x1b(B", "\x0enQ\x0f", "+-"}, // marked cross
        {0x4F, "┤ ", "\x1b(0u\x1b(B ", "\x0eu\x0f ", "+ "}, // tee, left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unicode);
        EXPECT_EQ(str(unicode.pair(0x26, c.second)), c.unicode);
        EXPECT_EQ(str(unicode.pair(0xA6, c.second | 0x80)), c.unicode);
        EXPECT_EQ(str(xterm.pair(0x26, c.second)), c.xterm);
        EXPECT_EQ(str(console.pair(0x26, c.second)), c.console);
        EXPECT_EQ(str(no_set.pair(0x26, c.second)), c.ascii);
    }
    // A piece's line through its point in each form.
    EXPECT_EQ(str(xterm.piece(0x33, 0x35, 4, true)), "R\x1b(0q\x1b(B");
    EXPECT_EQ(str(no_set.piece(0x33, 0x35, 4, true)), "R-");
    // Equal glyphs share one pointer, as the renderer's diff expects.
    EXPECT_EQ(xterm.pair(0x26, 0x24).text, xterm.pair(0x26, 0x25).text);
}

TEST(LatinText, DigitsAndLettersStandInOtherChineseIsQuestionMarks) {
    const LatinGlyphs latin(true, {}, {}, {});
    const struct {
        uint8_t b1, b2;
        const char* want;
    } cases[] = {
        {0x23, 0x31, "1 "},  {0x23, 0x39, "9 "}, // full-width digits: the labels above
        {0x52, 0x3B, "1 "},  {0x3E, 0x45, "9 "}, // 一 and 九: the labels below
        {0x36, 0x7E, "2 "},  {0x4E, 0x65, "5 "}, // 二, 五
        {0x23, 0x5C, "\\ "}, {0x23, 0x41, "A "}, // full-width ASCII, as the palace's diagonals
        {0x21, 0x21, "  "},                      // the ideographic space
        {0x56, 0x50, "??"},  {0x4E, 0x44, "??"}, // 中文
        {0x21, 0x23, "??"},                      // 。
        {0x4B, 0x27, "??"},                      // a piece's character in text is text
        {0x7F, 0x7F, "??"},                      // no character at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.b1) + "," + std::to_string(c.b2));
        EXPECT_EQ(str(latin.pair(c.b1, c.b2)), c.want);
        EXPECT_EQ(str(latin.pair(c.b1 | 0x80, c.b2 | 0x80)), c.want);
    }
}

class LatinRow : public RowFixture {
  protected:
    std::string text() const {
        std::string s;
        for (int i = 0; i < units.count; ++i)
            s += units.units[i].view();
        return s;
    }
};

// The pieces stand on the board's row: the line through a point runs on where the pair to its
// right continues it, and stops at the right edge.
TEST_F(LatinRow, PiecesOnABoardRow) {
    write_at(0, 2, "~{!!", 0x70);
    write_at(4, 2, "&3&%&S&%&S&%&S&%&S&%&S&%&S&%&S&%&7", 0x70);
    write_at(38, 2, "!!~}", 0x70);
    hz_putc(0x33, 0x35, 4, 2, 0x70);  // rook, black, on the corner
    hz_putc(0x4B, 0x27, 20, 2, 0x74); // king, red
    hz_putc(0x3D, 0x2B, 36, 2, 0x70); // king, black, at the right edge
    hz_putc(0x56, 0x50, 44, 2, 0x74); // 中 written the same way, off the board
    const LatinGlyphs latin(true, {}, {}, {});
    build_row(&screen.at(0, 2), true, latin, units);
    EXPECT_EQ(
        text().substr(0, std::string("    r───┬───┬───┬───K───┬───┬───┬───k       ??").size()),
        "    r───┬───┬───┬───K───┬───┬───┬───k       ??");
    int col = 0;
    for (int i = 0; i < units.count; ++i) {
        const Unit& u = units.units[i];
        ASSERT_EQ(u.col, col);
        EXPECT_EQ(textcheck::columns(u.view()), u.width) << std::string(u.view());
        col += u.width;
    }
    EXPECT_EQ(col, Screen::kCols);
    for (int i = 0; i < units.count; ++i) {
        const Unit& u = units.units[i];
        if (u.col == 20) {
            EXPECT_EQ(u.fg, 4);
            EXPECT_EQ(u.bg, 7);
        }
    }
    // The cells keep what the program wrote.
    EXPECT_EQ(screen.at(20, 2).ch, 0xCB);
    EXPECT_EQ(screen.at(21, 2).ch, 0xA7);
}

} // namespace
} // namespace plat::term
