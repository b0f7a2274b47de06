// The client board after Initialize: frame, every pair of the board text by its place, the
// column labels, the 32 pieces of the opening position, and the display-system calls.
#include <iconv.h>

#include <string>

#include "client_support.h"

namespace clienttest {
namespace {

using pemra::Bconst;

// GB2312 bytes of a UTF-8 text, by the C library's converter.
std::string Gb(const std::string& utf8) {
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    EXPECT_NE(cd, iconv_t(-1));
    std::string in = utf8, out(utf8.size() * 2, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << utf8;
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// HZ pairs as written by the console (7-bit) in the form GB2312 reads them.
std::string HighBits(const std::string& pairs) {
    std::string out = pairs;
    for (char& c : out)
        c = char(c | 0x80);
    return out;
}

// The board pair of a point, from the place it has on the board.
std::string ExpectedPointPair(char x, int y) {
    const bool left = x == 'A', right = x == 'I';
    char second;
    if (y == 9 && (left || right))
        second = left ? 0x33 : 0x37;
    else if (y == 0 && (left || right))
        second = left ? 0x3B : 0x3F;
    else if (left || right) {
        const bool outer_rows = y == 8 || y == 7 || y == 2 || y == 1;
        second = outer_rows ? (left ? 0x44 : 0x4C) : (left ? 0x47 : 0x4F);
    } else if (y == 9 || y == 4)
        second = 0x53;
    else if (y == 0 || y == 5)
        second = 0x5B;
    else {
        const bool cannon = (x == 'B' || x == 'H') && (y == 7 || y == 2);
        const bool pawn = (x == 'C' || x == 'E' || x == 'G') && (y == 6 || y == 3);
        second = cannon || pawn ? 0x6F : 0x60;
    }
    return {'&', second};
}

// Pair p (0..16) of board text line L (1..19), for the pairs that are not points.
std::string ExpectedOtherPair(int L, int p) {
    if (L % 2 == 1) { // a point line: p is odd, a segment
        const int y = 9 - (L - 1) / 2;
        return (y == 9 || y == 5 || y == 4 || y == 0) ? "&%" : "&$";
    }
    if (p % 2 == 0) {
        if (p == 0 || p == 16) return "&'";
        return L == 10 ? "  " : "&&";
    }
    if (p == 7 || p == 9) {
        const bool backslash_first = L == 2 || L == 16;
        const bool diagonal = backslash_first || L == 4 || L == 18;
        if (diagonal) return (p == 7) == backslash_first ? "#\\" : "#/";
    }
    return "  ";
}

class BoardTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        pemra::Initialize();
    }
};

TEST_F(BoardTest, EveryBoardRowOpensAndClosesItsHzRun) {
    for (int row = 3; row <= 21; ++row) {
        EXPECT_EQ(Text(1, row, 4), "~{!!") << "row " << row;
        EXPECT_EQ(Text(39, row, 4), "!!~}") << "row " << row;
        for (int col : {1, 4, 39, 42})
            EXPECT_EQ(Attr(col, row), 0x7F) << col << "," << row;
    }
}

TEST_F(BoardTest, EmptyPointsShowTheirBoardPairInBoardColours) {
    for (int y = 0; y <= 9; ++y)
        for (char x = 'A'; x <= 'I'; ++x) {
            if (Bconst.array[y][x - 'A'] != '.') continue;
            EXPECT_EQ(PointBytes(x, y), ExpectedPointPair(x, y)) << x << y;
            EXPECT_EQ(PointAttr(x, y), 0x7F) << x << y;
        }
}

TEST_F(BoardTest, LinesSegmentsDiagonalsAndRiverStandBetweenThePoints) {
    for (int L = 1; L <= 19; ++L)
        for (int p = 0; p < 17; ++p) {
            if (L % 2 == 1 && p % 2 == 0) continue; // a point
            const int col = 5 + 2 * p, row = 2 + L;
            EXPECT_EQ(Text(col, row, 2), ExpectedOtherPair(L, p)) << "line " << L << " pair " << p;
            EXPECT_EQ(Attr(col, row), 0x7F);
        }
    // The palace diagonals are the full-width slashes of GB2312.
    EXPECT_EQ(HighBits(Text(19, 4, 2)), Gb("＼"));
    EXPECT_EQ(HighBits(Text(23, 4, 2)), Gb("／"));
    // Nothing of the board reaches the two columns it shares with the right edge.
    for (int row = 3; row <= 21; ++row)
        EXPECT_EQ(Text(39, row, 2), "!!");
}

TEST_F(BoardTest, LabelsNameTheColumnsAboveAndBelow) {
    EXPECT_EQ(Text(1, 2, 42), "~{!!#1!!#2!!#3!!#4!!#5!!#6!!#7!!#8!!#9!!~}");
    EXPECT_EQ(HighBits(Text(3, 2, 38)), Gb("　１　２　３　４　５　６　７　８　９　"));
    EXPECT_EQ(Text(1, 22, 4), "~{  ");
    EXPECT_EQ(HighBits(Text(5, 22, 36)), Gb("九　八　七　六　五　四　三　二　一　"));
    EXPECT_EQ(Text(41, 22, 2), "~}");
    // "1" stands above column A, the numeral for nine below it.
    EXPECT_EQ(HighBits(Text(pemra::xabs('A'), 2, 2)), Gb("１"));
    EXPECT_EQ(HighBits(Text(pemra::xabs('I'), 22, 2)), Gb("一"));
    for (int col = 1; col <= 42; ++col) {
        EXPECT_EQ(Attr(col, 2), 0x7F);
        EXPECT_EQ(Attr(col, 22), 0x7F);
    }
}

TEST_F(BoardTest, PiecesStandInTheirCharactersAndColours) {
    struct Piece {
        char letter;
        const char* glyph;
    };
    const Piece pieces[] = {{'K', "帅"}, {'G', "仕"}, {'M', "相"}, {'N', "马"}, {'R', "车"},
                            {'C', "炮"}, {'P', "兵"}, {'k', "将"}, {'g', "士"}, {'m', "象"},
                            {'n', "马"}, {'r', "车"}, {'c', "炮"}, {'p', "卒"}};
    int drawn = 0;
    for (int y = 0; y <= 9; ++y)
        for (char x = 'A'; x <= 'I'; ++x) {
            const char letter = Bconst.array[y][x - 'A'];
            if (letter == '.') continue;
            ++drawn;
            const bool red = letter >= 'A' && letter <= 'Z';
            for (const Piece& p : pieces)
                if (p.letter == letter) {
                    EXPECT_EQ(PointBytes(x, y), Gb(p.glyph)) << x << y;
                }
            // Read-back form: bit 7 marks the first cell's attribute.
            EXPECT_EQ(PointAttr(x, y), red ? 0xF4 : 0xF0) << x << y;
            EXPECT_EQ(Attr(pemra::xabs(x) + 1, pemra::yabs(y)), red ? 0x74 : 0x70) << x << y;
        }
    EXPECT_EQ(drawn, 32);
    EXPECT_EQ(PointBytes('E', 0), Gb("帅"));
    EXPECT_EQ(PointBytes('E', 9), Gb("将"));
}

TEST_F(BoardTest, InitializeLeavesRowsOutsideTheBoardBlankAndTheLowerLabelsActive) {
    EXPECT_TRUE(WindowIs(1, 22, 42, 22));
    for (int row : {1, 23, 24, 25})
        for (int col = 1; col <= 80; ++col) {
            EXPECT_EQ(Ch(col, row), ' ');
            EXPECT_EQ(Attr(col, row), 0x07);
        }
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(Text(43, row, 38), std::string(38, ' '));
}

// The display-system calls, through the machine's own display system.
TEST_F(ClientTest, DisplaySystemCalls) {
    plat::reset_headless(true);
    EXPECT_EQ(pemra::ZwdosIsLoaded(), 1);
    EXPECT_EQ(pemra::InHzMode(), 0);
    pemra::SetHzMode();
    EXPECT_NE(pemra::InHzMode(), 0);
    pemra::LeaveHzMode();
    EXPECT_EQ(pemra::InHzMode(), 0);

    // DH and DL carry the bytes, CL and CH the 0-based column and row, SI the attribute.
    pemra::HzPutc(0x4B, 0x27, 10, 5, 0x74);
    EXPECT_EQ(Ch(11, 6), 0xCB);
    EXPECT_EQ(Ch(12, 6), 0xA7);
    EXPECT_EQ(Attr(11, 6), 0xF4);
    EXPECT_EQ(Attr(12, 6), 0x74);
    pemra::DrawPiece(pemra::KING, pemra::BLACK, 'I', 9);
    EXPECT_EQ(PointBytes('I', 9), Gb("将"));
    EXPECT_EQ(PointAttr('I', 9), 0xF0);

    plat::reset_headless(false);
    EXPECT_EQ(pemra::ZwdosIsLoaded(), 0);
    pemra::HzPutc(0x4B, 0x27, 10, 5, 0x74);
    EXPECT_EQ(Ch(11, 6), ' ');
}

} // namespace
} // namespace clienttest
