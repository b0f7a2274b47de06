// The Latin drawing of the display system, for terminals without CJK glyphs: the board's pieces
// as FEN letters, the column labels as digits, the lines in box-drawing characters, the
// terminal's line-drawing set or ASCII, other Chinese text as question marks.
#pragma once

#include <cstdint>
#include <string_view>

#include "term/glyphs.h"

namespace plat::term {

// How the display system's pairs reach the terminal.
enum class Drawing : uint8_t {
    none,  // not at all: the display system is not loaded (no UTF-8, and no Latin asked for)
    cjk,   // GB2312 characters as themselves
    latin, // LatinGlyphs
};

// The drawing for PEMRA_GLYPHS's value (nullptr when unset), TERM's value and whether the
// locale speaks UTF-8: "latin" or "cjk" as asked (CJK needs UTF-8); else Latin on the Linux
// console, whose fonts hold no CJK, and CJK in a UTF-8 locale.
Drawing choose_drawing(const char* glyphs, const char* term, bool utf8);

// The Latin glyphs for one terminal, in storage of their own (equal glyphs share a pointer, as
// glyphs.h's do). The lines are box-drawing characters when utf8; else the alternate character
// set (smacs, the acsc letters, rmacs) when the terminal has one that holds every line, else
// ASCII.
class LatinGlyphs {
  public:
    enum class Lines : uint8_t { unicode, acs, ascii };

    LatinGlyphs(bool utf8, std::string_view smacs, std::string_view rmacs, std::string_view acsc);
    LatinGlyphs(const LatinGlyphs&) = delete;
    LatinGlyphs& operator=(const LatinGlyphs&) = delete;

    bool utf8() const { return utf8_; }
    Lines line_form() const { return lines_; }

    // A pair of text: a board line, a digit, a full-width letter; else "??".
    Glyph pair(uint8_t b1, uint8_t b2) const;
    // A pair written onto the board (HzPutc's form) in foreground fg: a piece as its letter,
    // upper case for red, then the line through the point when line_right (the pair to its
    // right continues to its left) or a blank; anything else as pair().
    Glyph piece(uint8_t b1, uint8_t b2, uint8_t fg, bool line_right) const;

  private:
    Glyph store(std::string_view a, std::string_view b = {}, std::string_view c = {},
                std::string_view d = {});
    Glyph acs_text(std::string_view before, char acs1, char acs2);

    bool utf8_;
    Lines lines_ = Lines::ascii;
    char smacs_[17] = {}, rmacs_[17] = {}; // the alternate set's switches
    char acs_map_[128] = {};               // VT100 letter -> the terminal's byte
    Glyph shapes_[kLineShapeCount] = {};   // in line_shapes()'s order
    Glyph pieces_[7][2][2] = {};           // [kind][0 red, 1 black][0 blank, 1 line]
    char pool_[2048] = {};
    size_t used_ = 0;
};

} // namespace plat::term
