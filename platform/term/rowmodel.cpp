// Splitting a screen row into display units: HZ runs, HzPutc pairs, code page 437 cells.
#include "term/rowmodel.h"

#include "term/glyphs.h"

namespace plat::term {

namespace {

// latin nullptr: the GB2312 glyphs (utf8) or their ASCII stand-ins.
void build(const Cell* cells, bool hz_mode, bool utf8, const LatinGlyphs* latin, RowUnits& out) {
    constexpr int n = Screen::kCols;
    const Glyph blank = utf8 ? cp437_glyph(' ') : cp437_ascii(' ');
    // Pieces of the Latin drawing are finished once the pair to their right is known.
    int pieces[n / 2], piece_count = 0;
    bool continues_left[n] = {}; // by unit: a line pair whose line runs on to its left
    int count = 0;
    auto add = [&](Glyph g, int col, int width, uint8_t attr) {
        out.units[count++] = Unit{g.text,
                                  g.len,
                                  uint8_t(col),
                                  uint8_t(width),
                                  uint8_t(attr & 0x0F),
                                  uint8_t((attr >> 4) & 0x07)};
    };
    auto pair = [&](int col, bool putc) {
        const uint8_t b1 = cells[col].ch, b2 = cells[col + 1].ch;
        if (!latin) {
            add(utf8 ? pair_glyph(b1, b2) : pair_ascii(b1, b2), col, 2, cells[col].attr);
            return;
        }
        const LineShape* shape = line_shape(b1, b2);
        continues_left[count] = shape && shape->left;
        if (putc && !shape) pieces[piece_count++] = count;
        add(latin->pair(b1, b2), col, 2, cells[col].attr);
    };
    auto single = [&](int col) {
        const uint8_t b = cells[col].ch;
        add(utf8 ? cp437_glyph(b) : cp437_ascii(b), col, 1, cells[col].attr);
    };

    bool in_run = false;
    int i = 0;
    // Of the single cells: how many, whether any attribute differs from the first cell's and
    // whether any glyph is not one byte (for out.plain).
    int singles = 0;
    unsigned other_attr = 0, longer = 0;
    while (i < n) {
        // Outside a run, the cells up to a pair or a "~" in HZ mode are single cells, most of a
        // row's: one unit each, in a loop of their own.
        if (!in_run) {
            int k = count;
            for (; i < n; ++i) {
                const Cell& c = cells[i];
                if ((c.attr & 0x80) || (hz_mode && c.ch == '~')) break;
                const Glyph g = utf8 ? cp437_glyph(c.ch) : cp437_ascii(c.ch);
                other_attr |= unsigned(c.attr ^ cells[0].attr);
                longer |= unsigned(g.len ^ 1);
                out.units[k++] = Unit{g.text,
                                      g.len,
                                      uint8_t(i),
                                      1,
                                      uint8_t(c.attr & 0x0F),
                                      uint8_t((c.attr >> 4) & 0x07)};
            }
            singles += k - count;
            count = k;
            if (i == n) break;
        }
        const Cell& c = cells[i];
        const bool has_next = i + 1 < n;
        if ((c.attr & 0x80) && has_next) { // HzPutc's read-back form: a pair in any mode
            pair(i, true);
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
            pair(i, false);
            i += 2;
            continue;
        }
        single(i); // outside runs, and the blanks between pairs inside them
        ++i;
    }
    out.count = count;
    out.plain = singles == n && other_attr == 0 && longer == 0;
    for (int p = 0; p < piece_count; ++p) {
        Unit& u = out.units[pieces[p]];
        const bool line_right = pieces[p] + 1 < count && continues_left[pieces[p] + 1];
        const Glyph g = latin->piece(cells[u.col].ch, cells[u.col + 1].ch, u.fg, line_right);
        u.text = g.text;
        u.len = g.len;
    }
}

} // namespace

void build_row(const Cell* cells, bool hz_mode, bool utf8, RowUnits& out) {
    build(cells, hz_mode, utf8, nullptr, out);
}

void build_row(const Cell* cells, bool hz_mode, const LatinGlyphs& latin, RowUnits& out) {
    build(cells, hz_mode, latin.utf8(), &latin, out);
}

} // namespace plat::term
