// Following a game the server reports, and entering a move on the board with the keys.
#include "pemra_fixture.h"

namespace e2e {
namespace {

class GameTest : public PemraTest {
  protected:
    // The text of a panel (row 23 red's, row 1 black's), columns 1 to 42.
    std::string panel(int row) { return row_text(row).substr(0, 42); }
};

TEST_F(GameTest, CreationAndMoveReportFillThePanelsMoveThePieceAndRunTheClocks) {
    ASSERT_TRUE(start_terminal());
    ASSERT_TRUE(enter_client_mode());
    ASSERT_TRUE(peer().send("Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620\r\n"));
    ASSERT_TRUE(wait_screen_text(1, "GAME 7"));
    ASSERT_TRUE(wait_screen_text(23, "Alpha"));
    EXPECT_EQ(cell(43, 1).fg, ansi(WHITE));
    EXPECT_EQ(cell(43, 1).bg, ansi(RED));
    // Red is to move: red's clock counts down from 15:00, black's stands.
    ASSERT_TRUE(wait_for([&] { return panel(23).find(" 14:59") == 0; },
                         "red's clock to count a second", 5000));
    EXPECT_EQ(panel(23).substr(9, 17), "(1500) Alpha     ");
    EXPECT_EQ(panel(1).substr(0, 26), " 15:00   (1620) Beta      ");

    ASSERT_TRUE(peer().send("Game 7 Alpha x Beta 1 H2-E2 893 900 0 1500 1620\r\n"));
    ASSERT_TRUE(wait_for([&] { return cell(21, 17).text == "炮" && cell(33, 17).text != "炮"; },
                         "the cannon from H2 on E2"));
    EXPECT_EQ(cell(21, 17).fg, ansi(RED));
    EXPECT_EQ(cell(33, 17).bg, ansi(LIGHTGRAY));
    EXPECT_EQ(panel(23).substr(30, 5), "H2-E2");
    EXPECT_EQ(panel(23).substr(0, 6), " 14:53");
    // Black is to move now: black's clock runs, red's shows the reported time.
    ASSERT_TRUE(wait_for([&] { return panel(1).find(" 14:59") == 0; },
                         "black's clock to count a second", 5000));
    EXPECT_EQ(panel(23).substr(0, 6), " 14:53");
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes(kClientOn)) << "nothing answered";
}

TEST_F(GameTest, TwoSpacesOnTheBoardMarkTheFromPointAndSendTheMove) {
    ASSERT_TRUE(start_terminal());
    ASSERT_TRUE(enter_client_mode());
    auto cursor_at = [&](int col, int row) {
        return wait_for(
            [&] { return screen().cursor_col() == col && screen().cursor_row() == row; },
            "the cursor at column " + std::to_string(col) + ", row " + std::to_string(row));
    };
    keys(key::kTab); // no point chosen yet: the cursor stays at the board's top-left
    ASSERT_TRUE(cursor_at(5, 3));
    keys(key::kRight); // from no column at all to the rightmost one: I0
    ASSERT_TRUE(cursor_at(37, 21));
    keys(key::kSpace);
    ASSERT_TRUE(wait_for([&] { return cell(37, 21).bg == ansi(CYAN); }, "I0 marked"));
    EXPECT_EQ(cell(37, 21).text, "车");
    EXPECT_EQ(cell(37, 21).fg, ansi(RED));
    keys(key::kLeft + key::kLeft + key::kLeft);
    ASSERT_TRUE(cursor_at(25, 21));
    keys(key::kSpace);
    ASSERT_TRUE(wait_peer_bytes("I0-F0\r"));
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes(kClientOn + "I0-F0\r"));
    ASSERT_TRUE(wait_for([&] { return cell(37, 21).bg == ansi(LIGHTGRAY); }, "I0 unmarked"));
    EXPECT_EQ(cell(37, 21).text, "车") << "entering a move moves no piece";
}

} // namespace
} // namespace e2e
