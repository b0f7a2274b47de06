// Row model: cells in, display units out, read the way the display system reads the screen.
#include "term/rowmodel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/display.h"
#include "row_fixture.h"
#include "text_support.h"

namespace plat::term {
namespace {

// Cells are put on the screen, build() turns one row of them into display units, and the checks
// read the text, place, width and colours of those units. Each build overwrites the fixture's
// units, so text(), unit_at() and expect_tiling() speak of the last row built. Pairs reach the
// units in two ways: as 7-bit codes in a run between ~{ and ~} when hz is on, or placed by
// hz_putc(), which is recognised in either mode.
class RowModel : public RowFixture {
  protected:
    void build(int row, bool hz, bool utf8 = true) {
        build_row(&screen.at(0, row), hz, utf8, units);
    }
    std::string text() const {
        std::string s;
        for (int i = 0; i < units.count; ++i)
            s += units.units[i].view();
        return s;
    }
    // Null for the second column of a wide unit, since col names only its first: with a pair at
    // 20, column 21 finds nothing.
    const Unit* unit_at(int col) const {
        for (int i = 0; i < units.count; ++i)
            if (units.units[i].col == col) return &units.units[i];
        return nullptr;
    }
    // Units tile the row: contiguous, 80 columns, each unit's text as wide as the unit.
    void expect_tiling() const {
        // An ASSERT in here ends only this helper; the calling test goes on.
        int col = 0;
        for (int i = 0; i < units.count; ++i) {
            const Unit& u = units.units[i];
            ASSERT_EQ(u.col, col);
            ASSERT_TRUE(u.width == 1 || u.width == 2);
            EXPECT_EQ(textcheck::columns(std::string(u.view())), u.width) << std::string(u.view());
            col += u.width;
        }
        EXPECT_EQ(col, Screen::kCols);
    }
};

TEST_F(RowModel, BoardRowInHzModeReadsAsOneGrid) {
    write_at(0, 2, "~{!!", 0x7F);
    write_at(4, 2, "&3&%&S&%&S&%&S&%&S&%&S&%&S&%&S&%&7", 0x7F);
    write_at(38, 2, "!!~}", 0x7F);
    build(2, true);
    expect_tiling();
    const std::string row = text();
    EXPECT_EQ(row.substr(0, std::strlen("  　┌───┬───┬───┬───┬───┬───┬───┬───┐ 　  ")),
              "  　┌───┬───┬───┬───┬───┬───┬───┬───┐ 　  ");
    // The ~{ marker takes columns 0 and 1 and the !! blank 2 and 3, so the corner pair starts at
    // 4.
    const Unit* corner = unit_at(4);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->width, 2);
    EXPECT_EQ(corner->fg, 15);
    EXPECT_EQ(corner->bg, 7);
}

TEST_F(RowModel, LabelsAndDiagonalsInHzRuns) {
    write_at(0, 1, "~{!!#1!!#2!!#3!!#4!!#5!!#6!!#7!!#8!!#9!!~}", 0x7F);
    // Two plain spaces inside a run stay a two-column blank, so the pairs after them keep their
    // step.
    write_at(0, 3, "~{!!&'  &&  &&  &&#\\&&#/&&  &&  &&  &'!!~}", 0x7F);
    build(1, true);
    expect_tiling();
    EXPECT_EQ(text().substr(0, std::strlen("  　１　２　３")), "  　１　２　３");
    build(3, true);
    expect_tiling();
    EXPECT_EQ(text().substr(0, std::strlen("  　│   │   │   │ ＼│ ／│   │")),
              "  　│   │   │   │ ＼│ ／│   │");
}

TEST_F(RowModel, WithoutHzModeTheSameCellsAreCodePage437) {
    write_at(0, 0, "~{!!&3~}", 0x07);
    build(0, false);
    expect_tiling();
    EXPECT_EQ(text().substr(0, 8), "~{!!&3~}");
    EXPECT_EQ(units.count, 80);
}

TEST_F(RowModel, HzPutcPairIsOneWideUnitInAnyMode) {
    for (bool hz : {false, true}) {
        screen.reset();
        hz_putc(0x4B, 0x27, 20, 5, 0x74); // 帅, red on light grey
        build(5, hz);
        expect_tiling();
        const Unit* u = unit_at(20);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(std::string(u->view()), "帅");
        EXPECT_EQ(u->width, 2);
        EXPECT_EQ(u->fg, 4);
        EXPECT_EQ(u->bg, 7); // attribute bit 7 marks the pair, it is not blink
        EXPECT_EQ(unit_at(21), nullptr);
    }
}

TEST_F(RowModel, PieceOverABoardPairTakesItsOwnColour) {
    write_at(0, 20, "~{!!&;&%&[&%!!~}", 0x7F);
    hz_putc(0x33, 0x35, 4, 20, 0x74); // 车 on the corner point A0
    build(20, true);
    expect_tiling();
    EXPECT_EQ(std::string(unit_at(4)->view()), "车");
    EXPECT_EQ(unit_at(4)->fg, 4);
    // The placed pair hides the run's codes at 4 and 5, yet the run goes on in step: 6 and 7 still
    // pair up, in the run's own white.
    EXPECT_EQ(std::string(unit_at(6)->view()), "──");
    EXPECT_EQ(unit_at(6)->fg, 15);
    // The mark of a move being entered: the same piece, background changed by -64.
    hz_putc(0x33, 0x35, 4, 20, 0x74 - 64);
    build(20, true);
    EXPECT_EQ(std::string(unit_at(4)->view()), "车");
    // 0x74 - 64 is 0x34: the low digit keeps foreground 4, bits 4 to 6 give background 3.
    EXPECT_EQ(unit_at(4)->bg, 3);
}

TEST_F(RowModel, ReadBackOfAnEmptyPointStillShowsItsLine) {
    // Placing what gettext gave for an empty point toggles bit 7 of its 7-bit bytes back off.
    hz_putc(0x26 + 0x80, 0x3B + 0x80, 4, 20, 0x7F);
    // 0xA6 came in and 0x26 is stored. With hz off there is no run to make it a pair, so the mark
    // in the attribute has to.
    ASSERT_EQ(screen.at(4, 20).ch, 0x26);
    build(20, false);
    expect_tiling();
    EXPECT_EQ(std::string(unit_at(4)->view()), "└─");
}

TEST_F(RowModel, PairMarkInTheLastColumnIsASingleCell) {
    // No column 80 is left for a second byte, so 0xCB is read as a code page 437 character.
    screen.at(79, 0) = Cell{0xCB, 0xF4};
    build(0, true);
    expect_tiling();
    EXPECT_EQ(std::string(unit_at(79)->view()), "╦");
    EXPECT_EQ(unit_at(79)->bg, 7);
}

TEST_F(RowModel, EveryByteAndAttributeGivesPrintableTextOnly) {
    for (int attr = 0; attr < 256; attr += 0x37) {
        for (int hz = 0; hz < 2; ++hz) {
            // Starts 0, 80, 160 and 240 cover all byte values, the last row wrapping from 255 to
            // 0.
            for (int start = 0; start < 256; start += 80) {
                // Bit 7 is flipped in every third column, so marked and unmarked cells meet in
                // each row.
                for (int c = 0; c < 80; ++c)
                    screen.at(c, 0) =
                        Cell{uint8_t((start + c) & 0xFF), uint8_t(c % 3 ? attr : attr ^ 0x80)};
                // Bit 7 is cleared here so that the marker is read as text and not as half of a
                // pair.
                write_at(10, 0, "~{", uint8_t(attr & 0x7F)); // open a run over arbitrary bytes
                for (bool utf8 : {true, false}) {
                    build(0, hz != 0, utf8);
                    expect_tiling();
                    for (int i = 0; i < units.count; ++i) {
                        const Unit& u = units.units[i];
                        EXPECT_LT(u.fg, 16);
                        EXPECT_LT(u.bg, 8);
                        bool ok = false;
                        for (char32_t cp : textcheck::decode(u.view(), &ok)) {
                            EXPECT_GE(cp, 0x20u);
                            EXPECT_FALSE(cp >= 0x7F && cp < 0xA0) << unsigned(cp);
                            if (!utf8) {
                                EXPECT_LT(cp, 0x7Fu);
                            }
                        }
                        EXPECT_TRUE(ok);
                    }
                }
            }
        }
    }
}

TEST_F(RowModel, ColoursFollowThePcAttributeLayout) {
    const struct {
        uint8_t attr, fg, bg;
    } cases[] = {{0x07, 7, 0}, {0x1F, 15, 1}, {0x4E, 14, 4},
                 {0x70, 0, 7}, {0x7F, 15, 7}, {0x08, 8, 0}};
    for (const auto& c : cases) {
        screen.at(0, 0) = Cell{'x', c.attr};
        build(0, false);
        EXPECT_EQ(units.units[0].fg, c.fg) << int(c.attr);
        EXPECT_EQ(units.units[0].bg, c.bg) << int(c.attr);
    }
}

TEST_F(RowModel, MarkersOutsideTheirPlaceAreText) {
    write_at(0, 0, "~}ab~{", 0x07); // a close without an open; an open at the end of the row
    write_at(78, 0, "~{", 0x07);
    build(0, true);
    expect_tiling();
    EXPECT_EQ(text().substr(0, 4), "~}ab");
    // With no close to match, the open still takes effect and its two cells show as blanks.
    EXPECT_EQ(text().substr(4, 2), "  ");
}

} // namespace
} // namespace plat::term
