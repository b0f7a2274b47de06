// One screen row as the terminal shows it: display units (a glyph one or two columns wide and
// its colours), found the way the display system reads the cells.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "screen/screen.h"
#include "term/latin.h"

namespace plat::term {

struct Unit {
    const char* text; // static storage (see glyphs.h); equal glyphs share a pointer
    uint8_t len;      // bytes of text
    uint8_t col;      // first column, 0-based
    uint8_t width;    // columns: 1 for a single cell, 2 for a display-system pair
    uint8_t fg;       // 0..15 in the PC's order (0 black, 1 blue, ... 15 white)
    uint8_t bg;       // 0..7
    std::string_view view() const { return {text, len}; }
};

struct RowUnits {
    std::array<Unit, Screen::kCols> units;
    int count = 0;
    // Every unit is a single cell whose glyph is one byte, all in the same colours: a row of
    // plain text.
    bool plain = false;
};

// Reads the 80 cells of one row. In HZ mode "~{" opens a run of 7-bit byte pairs (each plus
// 0x80 one GB2312 code) and "~}" closes it; both markers show as blanks. A cell whose
// attribute has bit 7 set begins a pair in any mode (written by HzPutc). Every other cell is
// its code page 437 glyph. A pair takes its colours from its first cell; attribute bit 7 is
// never blink. utf8 false gives ASCII stand-ins instead.
void build_row(const Cell* cells, bool hz_mode, bool utf8, RowUnits& out);
// The same in the Latin drawing: an HzPutc pair that is a piece shows the line through its point
// when the pair to its right continues to the left.
void build_row(const Cell* cells, bool hz_mode, const LatinGlyphs& latin, RowUnits& out);

} // namespace plat::term
