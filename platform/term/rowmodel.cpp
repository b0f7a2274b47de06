// Splitting a screen row into display units: HZ runs, HzPutc pairs, code page 437 cells.
#include "term/rowmodel.h"

#include "term/glyphs.h"

namespace plat::term {

void build_row(const Cell* cells, bool hz_mode, bool utf8, RowUnits& out) {
    constexpr int n = Screen::kCols;
    const Glyph blank = utf8 ? cp437_glyph(' ') : cp437_ascii(' ');
    int count = 0;
    auto add = [&](Glyph g, int col, int width, uint8_t attr) {
        out.units[count++] = Unit{g.text,
                                  g.len,
                                  uint8_t(col),
                                  uint8_t(width),
                                  uint8_t(attr & 0x0F),
                                  uint8_t((attr >> 4) & 0x07)};
    };
    auto pair = [&](int col) {
        const uint8_t b1 = cells[col].ch, b2 = cells[col + 1].ch;
        add(utf8 ? pair_glyph(b1, b2) : pair_ascii(b1, b2), col, 2, cells[col].attr);
    };
    auto single = [&](int col) {
        const uint8_t b = cells[col].ch;
        add(utf8 ? cp437_glyph(b) : cp437_ascii(b), col, 1, cells[col].attr);
    };

    bool in_run = false;
    int i = 0;
    while (i < n) {
        const Cell& c = cells[i];
        const bool has_next = i + 1 < n;
        if ((c.attr & 0x80) && has_next) { // HzPutc's read-back form: a pair in any mode
            pair(i);
            i += 2;
            continue;
        }
        if (hz_mode && has_next && c.ch == '~' && cells[i + 1].ch == (in_run ? '}' : '{')) {
            add(blank, i, 1, c.attr);
            add(blank, i + 1, 1, cells[i + 1].attr);
            in_run = !in_run;
            i += 2;
            continue;
        }
        const uint8_t low = c.ch & 0x7F;
        if (in_run && has_next && low >= 0x21 && low <= 0x7E) {
            pair(i);
            i += 2;
            continue;
        }
        single(i); // outside runs, and the blanks between pairs inside them
        ++i;
    }
    out.count = count;
}

} // namespace plat::term
