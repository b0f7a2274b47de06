// Glyph tables: code page 437 in UTF-8 and in ASCII, GB2312 pairs decoded once per row (from
// the C library's converter's table, made at build time), the board's line-drawing pairs, and
// the reverse mappings for typed characters.
#include "term/glyphs.h"

#include <array>
#include <cstring>
#include <mutex>

#include "gb2312_table.h"

namespace plat::term {
namespace {

// The PC's glyph for every byte; 0x00 is shown blank.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

// ASCII look-alikes of the same bytes, for terminals that cannot show UTF-8.
constexpr char kCp437Ascii[257] = " oo*****#o#*****><|!PS-|^v><L-^v"
                                  " !\"#$%&'()*+,-./0123456789:;<=>?"
                                  "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
                                  "`abcdefghijklmnopqrstuvwxyz{|}~^"
                                  "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
                                  "aiounNao?--?"
                                  "?!<>###|++++++|+++++"
                                  "++++-++++++++=+++++++++++++#####"
                                  "aBGpSsutFTOd8fen=+><||/~o..vn2# ";

constexpr size_t encode(char32_t u, char* out) {
    if (u < 0x80) {
        out[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = char(0xC0 | (u >> 6));
        out[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    if (u >= 0xD800 && u < 0xE000) return 0;
    if (u < 0x10000) {
        out[0] = char(0xE0 | (u >> 12));
        out[1] = char(0x80 | ((u >> 6) & 0x3F));
        out[2] = char(0x80 | (u & 0x3F));
        return 3;
    }
    if (u < 0x110000) {
        out[0] = char(0xF0 | (u >> 18));
        out[1] = char(0x80 | ((u >> 12) & 0x3F));
        out[2] = char(0x80 | ((u >> 6) & 0x3F));
        out[3] = char(0x80 | (u & 0x3F));
        return 4;
    }
    return 0;
}

struct Text8 {
    char s[7] = {};
    uint8_t len = 0;
};

constexpr std::array<Text8, 256> make_cp437_utf8() {
    std::array<Text8, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b].len = uint8_t(encode(kCp437[b], t[b].s));
    return t;
}
constinit const std::array<Text8, 256> kCp437Utf8 = make_cp437_utf8();

// The board's line shapes: a width-1 glyph and the line that continues to its right (or a
// blank), in box-drawing characters, in ASCII, and as VT100 line-drawing letters.
enum ShapeId : uint8_t {
    kHorizontal,
    kVertical,
    kCornerTL,
    kCornerTR,
    kCornerBL,
    kCornerBR,
    kTeeRight,
    kTeeLeft,
    kTeeDown,
    kTeeUp,
    kCross,
    kMarkedCross,
    kShapeCount
};
constexpr LineShape kForms[kShapeCount] = {
    {"──", "--", {'q', 'q'}, true},  {"│ ", "| ", {'x', ' '}, false},
    {"┌─", "+-", {'l', 'q'}, false}, {"┐ ", "+ ", {'k', ' '}, true},
    {"└─", "+-", {'m', 'q'}, false}, {"┘ ", "+ ", {'j', ' '}, true},
    {"├─", "+-", {'t', 'q'}, false}, {"┤ ", "+ ", {'u', ' '}, true},
    {"┬─", "+-", {'w', 'q'}, true},  {"┴─", "+-", {'v', 'q'}, true},
    {"┼─", "+-", {'n', 'q'}, true},  {"╋─", "+-", {'n', 'q'}, true},
};
struct Shape {
    uint8_t second; // second byte of the pair, without bit 7
    ShapeId id;
};
constexpr Shape kShapes[] = {
    {0x24, kHorizontal}, {0x25, kHorizontal}, {0x26, kVertical}, {0x27, kVertical},
    {0x33, kCornerTL},   {0x37, kCornerTR},   {0x3B, kCornerBL}, {0x3F, kCornerBR},
    {0x44, kTeeRight},   {0x47, kTeeRight},   {0x4C, kTeeLeft},  {0x4F, kTeeLeft},
    {0x53, kTeeDown},    {0x5B, kTeeUp},      {0x60, kCross},    {0x6F, kMarkedCross},
};
constexpr uint8_t kLineRow = 0xA6; // first byte of the line-drawing pairs, bit 7 set

// The Chinese numerals one to nine, as their GB2312 codes.
constexpr uint16_t kNumerals[9] = {0xD2BB, 0xB6FE, 0xC8FD, 0xCBC4, 0xCEE5,
                                   0xC1F9, 0xC6DF, 0xB0CB, 0xBEC5};

constexpr const char kReplacement[] = "？"; // U+FF1F, two columns

// GB2312 decoded a row (first byte) at a time, on first use of the row.
constexpr int kGbSide = 94; // bytes 0xA1..0xFE
Text8 g_gb[kGbSide][kGbSide];
std::once_flag g_gb_once[kGbSide];

// The converter's table is read here rather than the converter asked: loading it and its
// GB2312 module cost the program 0.13 MiB of resident memory.
void fill_gb_row(int row) {
    for (int col = 0; col < kGbSide; ++col) {
        Text8& t = g_gb[row][col];
        t.len = 0;
        const char32_t u = kGbUnicode[row][col];
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) continue; // nothing printable
        t.len = uint8_t(encode(u, t.s));
        if (!is_wide(u)) t.s[t.len++] = ' ';
    }
}

bool gb_byte(uint8_t b) {
    return b >= 0xA1 && b <= 0xFE;
}

} // namespace

char32_t cp437_unicode(uint8_t byte) {
    return kCp437[byte];
}

Glyph cp437_glyph(uint8_t byte) {
    const Text8& t = kCp437Utf8[byte ? byte : 0x20];
    return {t.s, t.len};
}

Glyph cp437_ascii(uint8_t byte) {
    return {&kCp437Ascii[byte ? byte : 0x20], 1};
}

const LineShape* line_shape(uint8_t b1, uint8_t b2) {
    if ((b1 | 0x80) != kLineRow) return nullptr;
    for (const auto& s : kShapes)
        if (s.second == (b2 & 0x7F)) return &kForms[s.id];
    return nullptr;
}

const LineShape* line_shapes() {
    static_assert(kShapeCount == kLineShapeCount);
    return kForms;
}

Glyph pair_glyph(uint8_t b1, uint8_t b2) {
    if (const LineShape* shape = line_shape(b1, b2))
        return {shape->text, uint8_t(std::strlen(shape->text))};
    b1 |= 0x80;
    b2 |= 0x80;
    if (gb_byte(b1) && gb_byte(b2)) {
        const int row = b1 - 0xA1, col = b2 - 0xA1;
        std::call_once(g_gb_once[row], fill_gb_row, row);
        const Text8& t = g_gb[row][col];
        if (t.len) return {t.s, t.len};
    }
    return {kReplacement, uint8_t(sizeof kReplacement - 1)};
}

Glyph pair_ascii(uint8_t b1, uint8_t b2) {
    if (const LineShape* shape = line_shape(b1, b2)) return {shape->ascii, 2};
    return pair_stand_in(b1, b2);
}

Glyph pair_stand_in(uint8_t b1, uint8_t b2) {
    // Full-width ASCII (row 3), the ideographic space and the numerals have obvious stand-ins.
    static const std::array<std::array<char, 2>, 94> full_width = [] {
        std::array<std::array<char, 2>, 94> t{};
        for (int i = 0; i < 94; ++i)
            t[i] = {char(0x21 + i), ' '};
        return t;
    }();
    b1 |= 0x80;
    b2 |= 0x80;
    if (b1 == 0xA3 && gb_byte(b2)) return {full_width[b2 - 0xA1].data(), 2};
    if (b1 == 0xA1 && b2 == 0xA1) return {"  ", 2};
    for (int n = 0; n < 9; ++n)
        if (kNumerals[n] == (b1 << 8 | b2)) return {full_width['1' + n - 0x21].data(), 2};
    return {"??", 2};
}

bool is_wide(char32_t u) {
    struct Range {
        char32_t lo, hi;
    };
    static constexpr Range kWide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
        {0x30000, 0x3FFFD},
    };
    for (const auto& r : kWide)
        if (u >= r.lo && u <= r.hi) return true;
    return false;
}

int cp437_from_unicode(char32_t u) {
    if (u < 0x80) return -1;
    for (int b = 0x80; b < 0x100; ++b)
        if (kCp437[b] == u) return b;
    return -1;
}

// The table read backwards: a typed character is rare, and a second table of 30 KiB would be
// resident for it.
int gb2312_from_unicode(char32_t u) {
    if (u < 0x80 || u > 0xFFFF) return -1;
    for (int row = 0; row < kGbSide; ++row)
        for (int col = 0; col < kGbSide; ++col)
            if (kGbUnicode[row][col] == u) return (0xA1 + row) << 8 | (0xA1 + col);
    return -1;
}

} // namespace plat::term
