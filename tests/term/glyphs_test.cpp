// Glyph tables: code page 437 against glibc's own table, every GB2312 pair exactly two
// columns wide, the board's line shapes, and the reverse mappings for typed text.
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
