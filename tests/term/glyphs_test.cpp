// Glyph tables: code page 437 and GB2312 against glibc's own converters, every GB2312 pair
// exactly two columns wide, the board's line shapes, and the reverse mappings for typed text.
#include "term/glyphs.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "text_support.h"

namespace plat::term {
namespace {

std::string str(Glyph g) {
    return std::string(g.view());
}

TEST(Cp437, MatchesGlibcForPrintableAndHighBytes) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == iconv_t(-1)) GTEST_SKIP() << "glibc has no IBM437 converter";
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue; // glibc keeps DEL a control; the PC shows a house
        char in[1] = {char(b)};
        char out[8];
        char* ip = in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << b;
        EXPECT_EQ(str(cp437_glyph(uint8_t(b))), std::string(out, sizeof out - ol)) << "byte " << b;
    }
    iconv_close(cd);
}

TEST(Cp437, EveryByteIsOnePrintableColumn) {
    for (int b = 0; b < 256; ++b) {
        const std::string utf8 = str(cp437_glyph(uint8_t(b)));
        EXPECT_EQ(textcheck::columns(utf8), 1) << "byte " << b;
        const std::string ascii = str(cp437_ascii(uint8_t(b)));
        ASSERT_EQ(ascii.size(), 1u);
        EXPECT_GE(ascii[0], 0x20) << "byte " << b;
        EXPECT_LT(ascii[0], 0x7F) << "byte " << b;
    }
    EXPECT_EQ(str(cp437_glyph(0x00)), " ");
    EXPECT_EQ(str(cp437_glyph(0x01)), "☺");
    EXPECT_EQ(str(cp437_glyph(0x1B)), "←");
    EXPECT_EQ(str(cp437_glyph(0x7F)), "⌂");
    EXPECT_EQ(cp437_unicode(0xC9), U'╔');
}

TEST(PairGlyph, EveryGb2312PairIsExactlyTwoColumns) {
    int defined = 0;
    for (int b1 = 0xA1; b1 <= 0xFE; ++b1)
        for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
            const Glyph g = pair_glyph(uint8_t(b1), uint8_t(b2));
            ASSERT_EQ(textcheck::columns(str(g)), 2) << std::hex << b1 << b2 << " " << str(g);
            if (str(g) != "？") ++defined;
        }
    EXPECT_GT(defined, 7400); // GB2312 has 7445 characters
}

TEST(PairGlyph, SevenAndEightBitFormsAreTheSameGlyph) {
    for (auto [b1, b2] : {std::pair{0x4B, 0x27}, {0x26, 0x33}, {0x21, 0x21}, {0x2A, 0x21}}) {
        const Glyph lo = pair_glyph(uint8_t(b1), uint8_t(b2));
        const Glyph hi = pair_glyph(uint8_t(b1 | 0x80), uint8_t(b2 | 0x80));
        EXPECT_EQ(lo.text, hi.text);
        EXPECT_EQ(pair_glyph(uint8_t(b1), uint8_t(b2 | 0x80)).text, lo.text);
    }
}

TEST(PairGlyph, CharactersOfTheBoard) {
    const struct {
        uint8_t b1, b2;
        const char* glyph;
    } cases[] = {
        {0x4B, 0x27, "帅"}, {0x3D, 0x2B, "将"}, {0x4A, 0x4B, "仕"}, {0x4A, 0x3F, "士"},
        {0x4F, 0x60, "相"}, {0x4F, 0x73, "象"}, {0x42, 0x6D, "马"}, {0x33, 0x35, "车"},
        {0x45, 0x5A, "炮"}, {0x31, 0x78, "兵"}, {0x57, 0x64, "卒"}, {0x21, 0x21, "　"},
        {0x23, 0x31, "１"}, {0x23, 0x39, "９"}, {0x3E, 0x45, "九"}, {0x52, 0x3B, "一"},
        {0x23, 0x5C, "＼"}, {0x23, 0x2F, "／"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(pair_glyph(c.b1, c.b2)), c.glyph);
}

// The line-drawing pairs: each a grid piece whose right half continues the line or is blank.
TEST(PairGlyph, LineShapesOfTheBoardFormAGrid) {
    const struct {
        uint8_t second;
        const char* shape;
    } cases[] = {
        {0x33, "┌─"}, {0x37, "┐ "}, {0x3B, "└─"}, {0x3F, "┘ "}, {0x53, "┬─"}, {0x5B, "┴─"},
        {0x44, "├─"}, {0x4C, "┤ "}, {0x47, "├─"}, {0x4F, "┤ "}, {0x60, "┼─"}, {0x6F, "╋─"},
        {0x25, "──"}, {0x24, "──"}, {0x27, "│ "}, {0x26, "│ "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(pair_glyph(0x26, c.second)), c.shape) << std::hex << int(c.second);
        const std::string ascii = str(pair_ascii(0x26, c.second));
        EXPECT_EQ(ascii.size(), 2u);
        EXPECT_EQ(ascii[1] == ' ', std::string(c.shape).ends_with(" ")) << ascii;
    }
}

TEST(PairGlyph, PairsWithoutACharacterShowAWideQuestionMark) {
    for (auto [b1, b2] : {std::pair{0x2A, 0x21},
                          {0x7F, 0x21},
                          {0x20, 0x20},
                          {0x21, 0x7F},
                          {0x00, 0x00},
                          {0x30, 0x0A}})
        EXPECT_EQ(str(pair_glyph(uint8_t(b1), uint8_t(b2))), "？") << b1 << "," << b2;
    EXPECT_EQ(str(pair_ascii(0x4B, 0x27)), "??");
    EXPECT_EQ(str(pair_ascii(0x23, 0x31)), "1 ");
}

// The C library's converter: what it makes of a text, "" when it refuses it.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != iconv_t(-1); }
    std::string operator()(std::string in) {
        char out[16];
        char* ip = in.data();
        char* op = out;
        size_t il = in.size(), ol = sizeof out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        const bool whole = iconv(cd_, &ip, &il, &op, &ol) != size_t(-1) && il == 0;
        return whole ? std::string(out, sizeof out - ol) : "";
    }

  private:
    iconv_t cd_;
};

// The program's GB2312 tables are the converter's, made when it was built: every pair shows
// the converter's character (a blank after one the terminal shows one column wide), and every
// code point the converter puts in GB2312 is typed as its pair, nothing else.
TEST(PairGlyph, EveryPairIsTheConvertersCharacter) {
    Converter converted("UTF-8", "GB2312");
    if (!converted.ok()) GTEST_SKIP() << "no GB2312 converter";
    for (int b1 = 0xA1; b1 <= 0xFE; ++b1)
        for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
            if (line_shape(uint8_t(b1), uint8_t(b2))) continue;
            const std::string utf8 = converted({char(b1), char(b2)});
            const std::u32string cps = textcheck::decode(utf8);
            std::string expected = "？";
            if (cps.size() == 1 && cps[0] >= 0x20 && !(cps[0] >= 0x7F && cps[0] < 0xA0))
                expected = is_wide(cps[0]) ? utf8 : utf8 + " ";
            ASSERT_EQ(str(pair_glyph(uint8_t(b1), uint8_t(b2))), expected) << std::hex << b1 << b2;
        }
}

TEST(ReverseMaps, EveryCodePointIsTypedAsTheConverterPutsIt) {
    Converter converted("GB2312", "UTF-8");
    if (!converted.ok()) GTEST_SKIP() << "no GB2312 converter";
    int typed = 0;
    for (char32_t u = 0x80; u < 0x20000; ++u) {
        if (u >= 0xD800 && u < 0xE000) continue;
        const std::string gb = converted(textcheck::encode(u));
        int expected = -1;
        if (gb.size() == 2 && uint8_t(gb[0]) >= 0xA1 && uint8_t(gb[0]) <= 0xFE &&
            uint8_t(gb[1]) >= 0xA1 && uint8_t(gb[1]) <= 0xFE)
            expected = uint8_t(gb[0]) << 8 | uint8_t(gb[1]);
        ASSERT_EQ(gb2312_from_unicode(u), expected) << "U+" << std::hex << uint32_t(u);
        typed += expected >= 0;
    }
    EXPECT_EQ(typed, 7445); // every character of GB2312
}

TEST(ReverseMaps, TypedCharactersBecomeThePcBytes) {
    for (int b = 0x80; b < 0x100; ++b)
        EXPECT_EQ(cp437_from_unicode(cp437_unicode(uint8_t(b))), b);
    EXPECT_EQ(cp437_from_unicode(U'é'), 0x82);
    EXPECT_EQ(cp437_from_unicode(U'☺'), -1); // would be a control byte
    EXPECT_EQ(cp437_from_unicode(U'A'), -1);
    EXPECT_EQ(gb2312_from_unicode(U'帅'), 0xCBA7);
    EXPECT_EQ(gb2312_from_unicode(U'中'), 0xD6D0);
    EXPECT_EQ(gb2312_from_unicode(U'　'), 0xA1A1);
    EXPECT_EQ(gb2312_from_unicode(U'€'), -1);
    EXPECT_EQ(gb2312_from_unicode(U'a'), -1);
    EXPECT_EQ(gb2312_from_unicode(char32_t(0xD800)), -1);
}

} // namespace
} // namespace plat::term
