// The board cursor on its torus and move entry with two presses of SPACE.
#include "client_support.h"
#include "selfcheck.h"

namespace clienttest {
namespace {

using namespace pemra;

class MoveEntryTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        EnterClientMode();
        SwitchWin();
    }
    static void Go(char x, int y) {
        cursor_x = x;
        cursor_y = int16_t(y);
    }
};

struct StepCase {
    char x;
    int y;
    int key;
    char to_x;
    int to_y;
};

TEST_F(MoveEntryTest, CursorStepsWrapOnBothAxes) {
    const StepCase cases[] = {
        {'A', 0, LEFT, 'I', 0},
        {'A', 0, DOWN, 'A', 9},
        {'A', 0, END, 'I', 9},
        {'I', 9, PgUp, 'A', 0},
        {'E', 4, HOME, 'D', 5},
        {'E', 4, PgDn, 'F', 3},
        {'E', 4, UP, 'E', 5},
        {'E', 4, RIGHT, 'F', 4},
        {'I', 5, RIGHT, 'A', 5},
        {'C', 9, UP, 'C', 0},
        {'A', 9, HOME, 'I', 0},
        {'I', 0, PgDn, 'A', 9},
        {'E', 4, 0x4A, 'E', 4},
        {'E', 4, 0x4C, 'E', 4},
        {'E', 4, 0x4E, 'E', 4},
        // At start-up the column is 0, which any step brings to I.
        {'\0', 0, RIGHT, 'I', 0},
        {'\0', 0, UP, 'I', 1},
        {'\0', 0, 0x4C, 'I', 0},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.x) << c.y << " key " << c.key);
        Go(c.x, c.y);
        CommWin(); // the step selects the board window itself
        CursorAction(char(c.key));
        EXPECT_EQ(cursor_x, c.to_x);
        EXPECT_EQ(cursor_y, c.to_y);
        EXPECT_TRUE(WindowIs(5, 3, 40, 21));
        EXPECT_EQ(Cursor().col, xrel(c.to_x));
        EXPECT_EQ(Cursor().row, yrel(c.to_y));
    }
}

TEST_F(MoveEntryTest, TwoSpacesSendTheMoveAndMarkThenUnmarkTheFromPoint) {
    Go('B', 2);
    ASSERT_EQ(PointAttr('B', 2), 0xF4);
    SpaceAction();
    EXPECT_EQ(PointAttr('B', 2), 0xB4);
    EXPECT_EQ(Attr(xabs('B') + 1, yabs(2)), 0x34);
    EXPECT_EQ(TakeSent(), "");
    for (int i = 0; i < 3; ++i)
        CursorAction(RIGHT);
    SpaceAction();
    EXPECT_EQ(TakeSent(), "B2-E2\r");
    EXPECT_EQ(PointAttr('B', 2), 0xF4);
    EXPECT_EQ(PointAttr('E', 2), 0x7F); // the to-point is never marked
    // Move entry is back at its start: the next SPACE picks a from-point again.
    SpaceAction();
    EXPECT_EQ(TakeSent(), "");
    CursorAction(UP);
    SpaceAction();
    EXPECT_EQ(TakeSent(), "E2-E3\r");
}

TEST_F(MoveEntryTest, BlackPieceIsMarkedAndUnmarked) {
    Go('H', 7);
    SpaceAction();
    EXPECT_EQ(PointAttr('H', 7), 0xB0);
    SpaceAction();
    EXPECT_EQ(TakeSent(), "H7-H7\r");
    EXPECT_EQ(PointAttr('H', 7), 0xF0);
}

TEST_F(MoveEntryTest, PickedPointSurvivesFocusChangesAndRedraws) {
    Go('B', 2);
    SpaceAction();
    SwitchWin();
    SwitchWin();
    InitWin();
    SwitchWin();
    SwitchToFullScreen();
    EXPECT_EQ(TakeSent(), "set verbose on\r");
    EnterClientMode();
    SwitchWin();
    Go('C', 3);
    SpaceAction();
    EXPECT_EQ(TakeSent(), "B2-C3\r");
}

// Without a board point under the cursor SPACE does nothing: no mark, no text, no move begun.
TEST_F(MoveEntryTest, SpaceWithoutABoardPointDoesNothing) {
    const std::pair<char, int> points[] = {{'\0', 0}, {'J', 4}, {'@', 4}, {'E', 10}, {'E', -1}};
    for (auto [x, y] : points) {
        Go(x, y);
        SpaceAction();
        EXPECT_EQ(offboard_points, 0u);
    }
    EXPECT_EQ(TakeSent(), "");
    Go('E', 3);
    SpaceAction();
    Go('\0', 0);
    SpaceAction(); // still nothing: the picked point waits for a real one
    Go('E', 4);
    SpaceAction();
    EXPECT_EQ(TakeSent(), "E3-E4\r");
}

} // namespace
} // namespace clienttest
