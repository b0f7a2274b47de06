// Moving a piece on the screen and marking a point: the character read back and put elsewhere,
// the emptied point's board pair, colours kept or changed, the cursor, points off the board.
#include <cstring>

#include "client_support.h"
#include "selfcheck.h"

namespace clienttest {
namespace {

class MoveDisplayTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        pemra::Initialize();
    }
    static std::string Snapshot() {
        const plat::Screen& s = plat::machine().screen;
        std::string out;
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                out += char(s.at(c, r).ch);
                out += char(s.at(c, r).attr);
            }
        return out;
    }
};

struct MoveCase {
    char x1;
    int y1;
    char x2;
    int y2;
    const char* emptied; // the from-point's board pair afterwards
};

// The piece leaves its point, which shows its board pair again in 0x7F; the piece stands at
// the destination in its own colour; the board window is active with the cursor on it.
TEST_F(MoveDisplayTest, MovedPieceLeavesTheBoardPairBehind) {
    const MoveCase cases[] = {
        {'A', 0, 'A', 1, "&;"}, {'E', 9, 'E', 8, "&S"}, {'C', 3, 'C', 4, "&o"},
        {'I', 0, 'I', 9, "&?"}, {'H', 2, 'E', 2, "&o"}, {'B', 9, 'C', 7, "&S"},
    };
    for (const MoveCase& m : cases) {
        SCOPED_TRACE(testing::Message() << m.x1 << m.y1 << "-" << m.x2 << m.y2);
        pemra::Initialize();
        const std::string piece = PointBytes(m.x1, m.y1);
        const uint8_t attr = PointAttr(m.x1, m.y1);
        const uint8_t attr2 = Attr(pemra::xabs(m.x1) + 1, pemra::yabs(m.y1));
        pemra::movepiece(m.x1, m.y1, m.x2, m.y2);
        EXPECT_EQ(PointBytes(m.x1, m.y1), m.emptied);
        EXPECT_EQ(PointAttr(m.x1, m.y1), 0x7F);
        EXPECT_EQ(Attr(pemra::xabs(m.x1) + 1, pemra::yabs(m.y1)), 0x7F);
        EXPECT_EQ(PointBytes(m.x2, m.y2), piece);
        EXPECT_EQ(PointAttr(m.x2, m.y2), attr);
        EXPECT_EQ(Attr(pemra::xabs(m.x2) + 1, pemra::yabs(m.y2)), attr2);
        EXPECT_TRUE(WindowIs(5, 3, 40, 21));
        EXPECT_EQ(pemra::wherex(), pemra::xrel(m.x2));
        EXPECT_EQ(pemra::wherey(), pemra::yrel(m.y2));
    }
}

TEST_F(MoveDisplayTest, MoveOntoItsOwnPointLeavesOnlyTheBoardPair) {
    pemra::movepiece('E', 0, 'E', 0);
    EXPECT_EQ(PointBytes('E', 0), "&[");
    EXPECT_EQ(PointAttr('E', 0), 0x7F);
}

TEST_F(MoveDisplayTest, CaptureOverwritesTheDestination) {
    const std::string rook = PointBytes('A', 0);
    pemra::movepiece('A', 0, 'A', 9);
    EXPECT_EQ(PointBytes('A', 9), rook);
    EXPECT_EQ(PointAttr('A', 9), 0xF4);
}

struct MarkCase {
    char x;
    int y;
    uint8_t plain, marked; // first-cell attributes as the display system stores them
};

// Marking takes 64 off the attribute (a cyan background), unmarking gives it back; the
// character stays.
TEST_F(MoveDisplayTest, MarkAndUnmarkChangeTheColourOnly) {
    const MarkCase cases[] = {
        {'E', 0, 0xF4, 0xB4}, {'B', 2, 0xF4, 0xB4}, {'E', 9, 0xF0, 0xB0}, {'H', 7, 0xF0, 0xB0}};
    for (const MarkCase& m : cases) {
        SCOPED_TRACE(testing::Message() << m.x << m.y);
        const std::string piece = PointBytes(m.x, m.y);
        EXPECT_EQ(PointAttr(m.x, m.y), m.plain);
        pemra::AddBkColorAt(m.x, m.y, pemra::Mark);
        EXPECT_EQ(PointBytes(m.x, m.y), piece);
        EXPECT_EQ(PointAttr(m.x, m.y), m.marked);
        EXPECT_EQ(Attr(pemra::xabs(m.x) + 1, pemra::yabs(m.y)), m.marked & 0x7F);
        pemra::AddBkColorAt(m.x, m.y, -pemra::Mark);
        EXPECT_EQ(PointBytes(m.x, m.y), piece);
        EXPECT_EQ(PointAttr(m.x, m.y), m.plain);
    }
}

TEST_F(MoveDisplayTest, MarkingMakesNoConsoleCall) {
    pemra::RedNameWin();
    pemra::gotoxy(7, 1);
    pemra::AddBkColorAt('E', 0, pemra::Mark);
    EXPECT_TRUE(WindowIs(1, 23, 42, 23));
    EXPECT_EQ(pemra::wherex(), 7);
}

TEST_F(MoveDisplayTest, MarkedPieceKeepsItsMarkWhenMoved) {
    pemra::AddBkColorAt('B', 0, pemra::Mark);
    pemra::movepiece('B', 0, 'C', 2);
    EXPECT_EQ(PointAttr('C', 2), 0xB4);
    EXPECT_EQ(PointBytes('B', 0), "&[");
    EXPECT_EQ(PointAttr('B', 0), 0x7F);
}

// Points off the board are refused: nothing on the screen changes, and the refusal is counted.
TEST_F(MoveDisplayTest, PointsOffTheBoardAreRefused) {
    struct Off {
        char x1;
        int y1;
        char x2;
        int y2;
    };
    const Off cases[] = {{'J', 0, 'A', 1},  {'A', 10, 'A', 1}, {'A', 0, '@', 1},
                         {'A', 0, 'A', -1}, {'\0', 0, 'E', 4}, {char(0xC5), 3, 'E', 4}};
    const std::string before = Snapshot();
    uint32_t refused = 0;
    for (const Off& o : cases) {
        pemra::movepiece(o.x1, o.y1, o.x2, o.y2);
        EXPECT_EQ(pemra::offboard_points, ++refused);
        pemra::AddBkColorAt(o.x1, o.y1 == 0 ? 10 : o.y1, pemra::Mark);
        EXPECT_EQ(pemra::offboard_points, ++refused);
    }
    EXPECT_EQ(Snapshot(), before);
}

} // namespace
} // namespace clienttest
