// A user reviews a finished game with the bundled server's examine: the board starts again from
// the review's creation line and follows each move that next sends, as in a live game.
#include "server_fixture.h"

namespace e2e {
namespace {

class ServerReviewTest : public ServerSessionTest {
  protected:
    // The red cannon's glyph on the board at a column and row of the screen.
    bool cannon_at(int col, int row) { return cell(col, row).text == "炮"; }
    // The board's cells (not the move list beside it) of rows first to last, as text.
    std::string screen_text(int first, int last) {
        std::string out;
        for (int r = first; r <= last; ++r) {
            for (int c = 1; c <= 38; ++c)
                out += cell(c, r).text;
            out += "\n";
        }
        return out;
    }
};

TEST_F(ServerReviewTest, TheBoardFollowsAStoredGameMoveByMove) {
    if (xqserver_binary().empty()) GTEST_SKIP() << "this build has no game server";
    ASSERT_TRUE(start_with_server());
    ASSERT_TRUE(wait_screen_contains("login:"));
    keys("viewer\rpw\rpw\r");
    ASSERT_TRUE(wait_screen_contains("Your rating is 1500."));

    // A short game against the computer, to have one stored: H2-E2, its answer, resign.
    esc();
    ASSERT_TRUE(wait_screen_text(25, kKeyHelp));
    keys("play\r");
    ASSERT_TRUE(wait_screen_text(1, "GAME 1"));
    keys("H2-E2\r");
    ASSERT_TRUE(wait_for([&] { return cannon_at(21, 17) && !cannon_at(33, 17); },
                         "the cannon moved from H2 to E2 in the game"));
    ASSERT_TRUE(wait_for(
        [&] {
            const std::string reply = row_text(1).substr(30, 5);
            return reply.size() == 5 && reply[2] == '-';
        },
        "the computer's answer in black's panel"));
    keys("resign\r");

    // The review: a new game number, the start position again, then one move at a time.
    keys("examine 1\r");
    ASSERT_TRUE(wait_screen_text(1, "GAME 2"));
    ASSERT_TRUE(wait_for([&] { return cannon_at(33, 17) && !cannon_at(21, 17); },
                         "the review starts from the initial position"));
    EXPECT_NE(row_text(23).find("viewer"), std::string::npos) << describe();
    keys("next\r");
    ASSERT_TRUE(wait_for([&] { return cannon_at(21, 17) && !cannon_at(33, 17); },
                         "the review's first move: the cannon from H2 to E2"));
    EXPECT_TRUE(wait_screen_contains("(1) H2-E2")) << "the move list";
    // Black's answer: a piece of black's leaves its point (rows 3 to 9 of the screen hold
    // black's half).
    const std::string before = screen_text(3, 11);
    keys("next\r");
    ASSERT_TRUE(wait_screen_contains("(2) "));
    ASSERT_TRUE(wait_for([&] { return screen_text(3, 11) != before; },
                         "black's half of the board changed with the second move"));
    EXPECT_TRUE(cannon_at(21, 17)) << describe();
    keys("done\r");

    keys(key::kAltX);
    ASSERT_TRUE(wait_exit());
    EXPECT_TRUE(exit_info().exited);
    EXPECT_EQ(exit_info().code, 0);
}

} // namespace
} // namespace e2e
