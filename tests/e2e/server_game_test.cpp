// A user's session against the bundled game server: log in, enter client mode, start a game,
// play a move with the keypad keys and SPACE, see both moves, leave.
#include "server_fixture.h"

namespace e2e {
namespace {

class ServerGameTest : public ServerSessionTest {
  protected:
    ::testing::AssertionResult cursor_at(int col, int row) {
        return wait_for(
            [&] { return screen().cursor_col() == col && screen().cursor_row() == row; },
            "the cursor at column " + std::to_string(col) + ", row " + std::to_string(row));
    }
};

TEST_F(ServerGameTest, LogInPlayAMoveAndSeeTheReply) {
    if (xqserver_binary().empty()) GTEST_SKIP() << "this build has no game server";
    ASSERT_TRUE(start_with_server());
    ASSERT_TRUE(wait_screen_text(1, kGreeting));
    ASSERT_TRUE(wait_screen_contains("login:"));
    keys("tester\r");
    ASSERT_TRUE(wait_screen_contains("New handle tester. Choose a password:"));
    keys("pass\r");
    ASSERT_TRUE(wait_screen_contains("Repeat the password:"));
    keys("pass\r");
    // Without the server's echo the answers run on in one line: look for its end.
    ASSERT_TRUE(wait_screen_contains("Your rating is 1500."));

    esc();
    // The server may answer with a line end, so the cursor is not looked at here.
    ASSERT_TRUE(wait_screen_text(25, kKeyHelp));
    keys("play\r");
    ASSERT_TRUE(wait_screen_text(1, "GAME 1"));
    ASSERT_TRUE(wait_screen_text(23, "tester"));
    EXPECT_NE(row_text(1).find("Computer"), std::string::npos) << describe();

    // To the board; from no point yet, RIGHT goes to I0; then to H2, mark it, to E2, send.
    keys(key::kTab);
    ASSERT_TRUE(cursor_at(5, 3));
    keys(key::kRight + key::kUp + key::kUp + key::kLeft);
    ASSERT_TRUE(cursor_at(33, 17));
    keys(key::kSpace);
    ASSERT_TRUE(wait_for([&] { return cell(33, 17).bg == ansi(CYAN); }, "H2 marked"));
    keys(key::kLeft + key::kLeft + key::kLeft + key::kSpace);

    // The server reports the move back: the cannon stands on E2 and red's panel shows the
    // move; then the opponent's reply appears in black's panel.
    ASSERT_TRUE(wait_for([&] { return cell(21, 17).text == "炮" && cell(33, 17).text != "炮"; },
                         "the cannon moved from H2 to E2"));
    EXPECT_EQ(row_text(23).substr(30, 5), "H2-E2") << describe();
    EXPECT_EQ(cell(33, 17).bg, ansi(LIGHTGRAY)) << "H2 unmarked";
    ASSERT_TRUE(wait_for(
        [&] {
            std::string reply = row_text(1).substr(30, 5);
            return reply.size() == 5 && reply[2] == '-' && reply != "     ";
        },
        "the opponent's move in black's panel"));

    keys(key::kAltX);
    ASSERT_TRUE(wait_exit());
    EXPECT_TRUE(exit_info().exited);
    EXPECT_EQ(exit_info().code, 0);
    EXPECT_TRUE(wait_screen_contains(kFarewell));
    EXPECT_EQ(termios_difference(termios_before(), termios_now()), "");
}

} // namespace
} // namespace e2e
