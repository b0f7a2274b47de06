// Character sets of the PC screen as terminal glyphs: code page 437, GB2312 pairs (the C
// library's mapping), the display system's own line-drawing pairs, and typed characters back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat::term {

// Output text for one glyph, in static storage that lives as long as the program. Equal
// glyphs of one table share one pointer, so a pointer compare tells "same glyph".
struct Glyph {
    const char* text;
    uint8_t len;
    std::string_view view() const { return {text, len}; }
};

// Code page 437. Every byte is a printable glyph one column wide: the control bytes show as
// the PC's symbols (0x01 a smiling face, 0x7F a house), 0 as a blank.
char32_t cp437_unicode(uint8_t byte);
Glyph cp437_glyph(uint8_t byte); // UTF-8
Glyph cp437_ascii(uint8_t byte); // printable ASCII stand-in, for a terminal without UTF-8

// One pair of the display system as text exactly two columns wide. The bytes count with or
// without bit 7 (both forms are the same pair). A GB2312 character comes out as its glyph,
// padded with a blank when the terminal shows it one column wide; the line-drawing pairs
// 0xA6xx of the board as a box-drawing character and the line that continues to its right
// (or a blank); a pair without a character as a full-width question mark.
Glyph pair_glyph(uint8_t b1, uint8_t b2);
Glyph pair_ascii(uint8_t b1, uint8_t b2);
// A text pair's ASCII stand-in, two columns: full-width ASCII as its letter, the Chinese
// numerals one to nine as digits (each with a blank), the ideographic space as two blanks,
// anything else as "??".
Glyph pair_stand_in(uint8_t b1, uint8_t b2);

// One of the board's line-drawing pairs (0xA6xx): the box-drawing character and the line that
// continues to its right (or a blank), the same in ASCII, and in the letters of the VT100
// line-drawing set (terminfo's acsc maps them to the terminal's own); left: the first cell's
// line runs on to the left. nullptr for any other pair.
struct LineShape {
    const char* text;
    const char* ascii;
    char acs[2]; // ' ' for a blank second cell
    bool left;
};
const LineShape* line_shape(uint8_t b1, uint8_t b2);
// Every distinct shape, kLineShapeCount of them; line_shape() points into this table.
inline constexpr int kLineShapeCount = 12;
const LineShape* line_shapes();

// True when terminals show code point u two columns wide (East Asian wide and full-width).
bool is_wide(char32_t u);

// Typed characters back to the PC's bytes; -1 when there is none.
int cp437_from_unicode(char32_t u);  // a byte 0x80..0xFF (never a control byte)
int gb2312_from_unicode(char32_t u); // first byte << 8 | second byte, both 0xA1..0xFE

} // namespace plat::term
