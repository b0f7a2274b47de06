// The Latin drawing: which drawing a terminal gets, and the glyphs of the Latin one.
#include "term/latin.h"

#include <cstring>

namespace plat::term {
namespace {

// The pieces' GB2312 codes (7-bit bytes) for red and black, and their FEN letters.
constexpr uint16_t kPieceCodes[7][2] = {
    {0x4B27, 0x3D2B}, // king
    {0x4A4B, 0x4A3F}, // guard
    {0x4F60, 0x4F73}, // minister
    {0x426D, 0x426D}, // knight
    {0x3335, 0x3335}, // rook
    {0x455A, 0x455A}, // cannon
    {0x3178, 0x5764}, // pawn
};
constexpr char kLetters[] = "KABNRCP";
constexpr uint8_t kRed = 4; // the PC's red, bright or not

bool is_linux_console(const char* term) {
    return term && (std::strcmp(term, "linux") == 0 || std::strncmp(term, "linux-", 6) == 0);
}

} // namespace

Drawing choose_drawing(const char* glyphs, const char* term, bool utf8) {
    if (glyphs && std::strcmp(glyphs, "latin") == 0) return Drawing::latin;
    if (glyphs && std::strcmp(glyphs, "cjk") == 0) return utf8 ? Drawing::cjk : Drawing::none;
    if (is_linux_console(term)) return Drawing::latin;
    return utf8 ? Drawing::cjk : Drawing::none;
}

LatinGlyphs::LatinGlyphs(bool utf8, std::string_view smacs, std::string_view rmacs,
                         std::string_view acsc)
    : utf8_(utf8) {
    if (utf8) {
        lines_ = Lines::unicode;
    } else if (!smacs.empty() && !rmacs.empty() && smacs.size() < sizeof smacs_ &&
               rmacs.size() < sizeof rmacs_) {
        for (size_t i = 0; i + 1 < acsc.size(); i += 2)
            if (uint8_t(acsc[i]) < 128 && uint8_t(acsc[i + 1]) >= 0x20 &&
                uint8_t(acsc[i + 1]) < 0x7F)
                acs_map_[uint8_t(acsc[i])] = acsc[i + 1];
        bool all = true;
        for (int i = 0; i < kLineShapeCount; ++i)
            for (char c : line_shapes()[i].acs)
                all = all && (c == ' ' || acs_map_[uint8_t(c)] != 0);
        if (all) {
            lines_ = Lines::acs;
            std::memcpy(smacs_, smacs.data(), smacs.size());
            std::memcpy(rmacs_, rmacs.data(), rmacs.size());
        }
    }
    for (int i = 0; i < kLineShapeCount; ++i) {
        const LineShape& s = line_shapes()[i];
        switch (lines_) {
        case Lines::unicode: shapes_[i] = {s.text, uint8_t(std::strlen(s.text))}; break;
        case Lines::ascii: shapes_[i] = {s.ascii, 2}; break;
        case Lines::acs: shapes_[i] = acs_text({}, s.acs[0], s.acs[1]); break;
        }
    }
    for (int kind = 0; kind < 7; ++kind) {
        for (int side = 0; side < 2; ++side) {
            const char letter[2] = {char(side ? kLetters[kind] + 32 : kLetters[kind]), 0};
            pieces_[kind][side][0] = store(letter, " ");
            switch (lines_) {
            case Lines::unicode: pieces_[kind][side][1] = store(letter, "─"); break;
            case Lines::ascii: pieces_[kind][side][1] = store(letter, "-"); break;
            case Lines::acs: pieces_[kind][side][1] = acs_text(letter, 'q', ' '); break;
            }
        }
    }
}

// Two cells through the alternate set: its letters acs1 and acs2, acs1 and a blank (acs2 ' '),
// or a piece's letter (before) and acs1.
Glyph LatinGlyphs::acs_text(std::string_view before, char acs1, char acs2) {
    const char one[2] = {acs_map_[uint8_t(acs1)], 0};
    const char two[2] = {acs2 == ' ' ? char(0) : acs_map_[uint8_t(acs2)], 0};
    if (acs2 == ' ' && before.empty()) return store(smacs_, one, rmacs_, " ");
    if (acs2 == ' ') return store(before, smacs_, one, rmacs_);
    return store(smacs_, one, two, rmacs_);
}

Glyph LatinGlyphs::store(std::string_view a, std::string_view b, std::string_view c,
                         std::string_view d) {
    const size_t n = a.size() + b.size() + c.size() + d.size();
    if (n > 255 || used_ + n > sizeof pool_) return {"??", 2}; // cannot happen: bounded above
    char* const start = pool_ + used_;
    for (std::string_view part : {a, b, c, d}) {
        if (part.empty()) continue;
        std::memcpy(pool_ + used_, part.data(), part.size());
        used_ += part.size();
    }
    return {start, uint8_t(n)};
}

Glyph LatinGlyphs::pair(uint8_t b1, uint8_t b2) const {
    if (const LineShape* shape = line_shape(b1, b2)) return shapes_[shape - line_shapes()];
    return pair_stand_in(b1, b2);
}

Glyph LatinGlyphs::piece(uint8_t b1, uint8_t b2, uint8_t fg, bool line_right) const {
    const uint16_t code = uint16_t((b1 & 0x7F) << 8 | (b2 & 0x7F));
    for (int kind = 0; kind < 7; ++kind) {
        const uint16_t red = kPieceCodes[kind][0], black = kPieceCodes[kind][1];
        if (code != red && code != black) continue;
        // A character of one side tells the side; one both sides share, its colour.
        const bool is_red = red != black ? code == red : (fg & 7) == kRed;
        return pieces_[kind][is_red ? 0 : 1][line_right ? 1 : 0];
    }
    return pair(b1, b2);
}

} // namespace plat::term
