// The keyboard dispatcher's key table: key codes in each of the three states, what goes out on
// the line, and which action ran as the flags, the board point and the console show it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common.h"
#include "machine/machine.h"
#include "serial_rig.h"

namespace {

using namespace pemra;

// Queues raw key codes in the emulated machine, lets HandleKeyboard dispatch them, and reads back
// what changed. A test first brings the program into a state through InitWin and SwitchWin and
// drops what that transmitted, so the next TakeSent holds just the key's own output. The state
// reached is derived from the flags client and cursor_in_board, then compared with the console
// window. The table covers single keys from a newly entered state; the tests after it chain keys
// whose effect depends on earlier ones.
enum State { TERM, COMM, BOARD };

const char* StateName(State s) {
    return s == TERM ? "Term" : s == COMM ? "Comm" : "Board";
}

struct KeyCase {
    const char* name;
    State from;
    // An extended key is a 0 followed by its second code, any other key a single byte.
    std::vector<uint8_t> codes;
    int result;
    std::string sent;
    State to;
    char point_x; // board point afterwards (E4 before, in the board state)
    int point_y;
    // Looked at just for extended keys that start and end on the board; elsewhere the value has no
    // effect.
    bool cursor_action; // the console cursor is put on the point again
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in KeyCase's namespace.
void PrintTo(const KeyCase& k, std::ostream* os) {
    *os << StateName(k.from) << k.name;
}

class KeyTest : public rig::ProgramTest {
  protected:
    // The board is reached by way of the communication window, and the point is on E4 before the
    // focus moves there.
    void Enter(State s) {
        if (s == TERM) return;
        InitWin();
        if (s == BOARD) {
            cursor_x = 'E';
            cursor_y = 4;
            SwitchWin();
        }
        TakeSent();
    }
    // client is tested first, so the focus flag has no say in terminal mode.
    static State Now() { return !client ? TERM : cursor_in_board ? BOARD : COMM; }
    static void Press(const std::vector<uint8_t>& codes) {
        for (uint8_t c : codes)
            plat::machine().keys.push_back(c);
    }
    // One dispatch per call: a code left in the queue would be taken as the start of the next key.
    int Hit(const std::vector<uint8_t>& codes) {
        Press(codes);
        return HandleKeyboard();
    }
};

class KeyTable : public KeyTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTable, KeyDoesWhatTheTableSays) {
    const KeyCase& k = GetParam();
    Enter(k.from);
    const bool extended_on_board = k.from == BOARD && k.codes[0] == 0;
    if (extended_on_board) gotoxy(2, 2); // off every point: shows whether the cursor is placed
    Press(k.codes);
    EXPECT_EQ(HandleKeyboard(), k.result);
    EXPECT_TRUE(plat::machine().keys.empty()) << "every code of the key is read, no more";
    EXPECT_EQ(TakeSent(), k.sent);
    EXPECT_EQ(Now(), k.to) << StateName(Now());
    // Leaving the board must keep the point, so F2, Esc and a letter still expect E4. Tab from the
    // communication window expects 0, 0, as no point was set before.
    if (k.from == BOARD || k.to == BOARD) {
        EXPECT_EQ(cursor_x, k.point_x);
        EXPECT_EQ(cursor_y, k.point_y);
    }
    // The flags alone could change without the console following, so the window's corners are
    // checked against the state too.
    switch (Now()) {
    case TERM: EXPECT_TRUE(WindowIs(1, 1, 80, 24)); break;
    case COMM: EXPECT_TRUE(WindowIs(43, 3, 80, 25)); break;
    case BOARD: EXPECT_TRUE(WindowIs(5, 3, 40, 21)); break;
    }
    if (extended_on_board && k.to == BOARD) {
        // Tells a key that leaves the point alone from one that is ignored: code 0x4A keeps E4 but
        // moves the console cursor from 2, 2 onto it, while 0x46 leaves the cursor at 2, 2.
        const int col = k.cursor_action ? xrel(k.point_x) : 2;
        const int row = k.cursor_action ? yrel(k.point_y) : 2;
        EXPECT_EQ(wherex(), col);
        EXPECT_EQ(wherey(), row);
    }
}

// On the board, second codes 0x47 to 0x51 put the cursor on the point again, even those that move
// nothing; 0x46 and 0x52 pin both ends of that range.
const KeyCase kKeys[] = {
    // Terminal mode: every key but ESC and the extended keys goes out as it was read.
    {"AltX", TERM, {0, 0x2D}, 1, "", TERM, 0, 0, false},
    {"F2", TERM, {0, 0x3C}, 0, "", TERM, 0, 0, false},
    {"Up", TERM, {0, 0x48}, 0, "", TERM, 0, 0, false},
    {"Home", TERM, {0, 0x47}, 0, "", TERM, 0, 0, false},
    {"F1", TERM, {0, 0x3B}, 0, "", TERM, 0, 0, false},
    {"Esc", TERM, {0x1B}, 0, "set client on\r", COMM, 0, 0, false},
    {"Tab", TERM, {0x09}, 0, "\t", TERM, 0, 0, false},
    {"Space", TERM, {0x20}, 0, " ", TERM, 0, 0, false},
    {"Letter", TERM, {'a'}, 0, "a", TERM, 0, 0, false},
    {"Enter", TERM, {0x0D}, 0, "\r", TERM, 0, 0, false},
    {"Backspace", TERM, {0x08}, 0, "\b", TERM, 0, 0, false},
    {"CtrlZ", TERM, {0x1A}, 0, "\x1a", TERM, 0, 0, false},
    {"HighByte", TERM, {0xB0}, 0, "\xb0", TERM, 0, 0, false},

    // Client mode, communication window focused.
    {"AltX", COMM, {0, 0x2D}, 1, "", COMM, 0, 0, false},
    {"F2", COMM, {0, 0x3C}, 0, "set verbose on\r", TERM, 0, 0, false},
    {"Up", COMM, {0, 0x48}, 0, "", COMM, 0, 0, false},
    {"PgDn", COMM, {0, 0x51}, 0, "", COMM, 0, 0, false},
    {"Esc", COMM, {0x1B}, 0, "", COMM, 0, 0, false},
    {"Tab", COMM, {0x09}, 0, "", BOARD, 0, 0, false},
    {"Space", COMM, {0x20}, 0, " ", COMM, 0, 0, false},
    {"Letter", COMM, {'q'}, 0, "q", COMM, 0, 0, false},
    {"Enter", COMM, {0x0D}, 0, "\r", COMM, 0, 0, false},
    {"HighByte", COMM, {0xC4}, 0, "\xc4", COMM, 0, 0, false},

    // Client mode, board focused, the cursor on E4.
    {"AltX", BOARD, {0, 0x2D}, 1, "", BOARD, 'E', 4, false},
    {"F2", BOARD, {0, 0x3C}, 0, "set verbose on\r", TERM, 'E', 4, false},
    {"Home", BOARD, {0, 0x47}, 0, "", BOARD, 'D', 5, true},
    {"Up", BOARD, {0, 0x48}, 0, "", BOARD, 'E', 5, true},
    {"PgUp", BOARD, {0, 0x49}, 0, "", BOARD, 'F', 5, true},
    {"Code4A", BOARD, {0, 0x4A}, 0, "", BOARD, 'E', 4, true},
    {"Left", BOARD, {0, 0x4B}, 0, "", BOARD, 'D', 4, true},
    {"Code4C", BOARD, {0, 0x4C}, 0, "", BOARD, 'E', 4, true},
    {"Right", BOARD, {0, 0x4D}, 0, "", BOARD, 'F', 4, true},
    {"Code4E", BOARD, {0, 0x4E}, 0, "", BOARD, 'E', 4, true},
    {"End", BOARD, {0, 0x4F}, 0, "", BOARD, 'D', 3, true},
    {"Down", BOARD, {0, 0x50}, 0, "", BOARD, 'E', 3, true},
    {"PgDn", BOARD, {0, 0x51}, 0, "", BOARD, 'F', 3, true},
    {"Code46BelowHome", BOARD, {0, 0x46}, 0, "", BOARD, 'E', 4, false},
    {"InsertAbovePgDn", BOARD, {0, 0x52}, 0, "", BOARD, 'E', 4, false},
    {"F1", BOARD, {0, 0x3B}, 0, "", BOARD, 'E', 4, false},
    {"F11", BOARD, {0, 0x85}, 0, "", BOARD, 'E', 4, false},
    {"Esc", BOARD, {0x1B}, 0, "", COMM, 'E', 4, false},
    {"Tab", BOARD, {0x09}, 0, "", COMM, 'E', 4, false},
    {"Space", BOARD, {0x20}, 0, "", BOARD, 'E', 4, false},
    {"Letter", BOARD, {'a'}, 0, "a", COMM, 'E', 4, false},
    {"Enter", BOARD, {0x0D}, 0, "\r", COMM, 'E', 4, false},
};

// Key names recur between states, so the state's name in front keeps the test names unique.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(kKeys), [](const auto& info) {
    return std::string(StateName(info.param.from)) + info.param.name;
});

TEST_F(KeyTest, TwoSpacesOnTheBoardSendTheMove) {
    Enter(BOARD);
    // E4 to B4; the two Downs then reach B2.
    for (int k = 0; k < 3; ++k)
        Hit({0, LEFT});
    Hit({0, DOWN});
    Hit({0, DOWN}); // B2
    // The first Space just remembers B2; nothing goes out until the second one completes the move.
    EXPECT_EQ(Hit({SPACE}), 0);
    EXPECT_EQ(TakeSent(), "");
    for (int k = 0; k < 3; ++k)
        Hit({0, RIGHT}); // E2
    EXPECT_EQ(Hit({SPACE}), 0);
    EXPECT_EQ(TakeSent(), "B2-E2\r");
}

TEST_F(KeyTest, AltXEndsEvenWithAMoveHalfEntered) {
    Enter(BOARD);
    // Leaves a first point pending, which must neither hold up the exit nor be sent.
    Hit({SPACE});
    EXPECT_EQ(Hit({0, 0x2D}), 1);
    EXPECT_EQ(TakeSent(), "");
}

TEST_F(KeyTest, LetterOnTheBoardGoesOutAfterTheFocusReturns) {
    Enter(COMM);
    Receive("abc");
    Hit({0x09}); // to the board, the communication cursor kept at column 4
    ASSERT_EQ(Now(), BOARD);
    EXPECT_EQ(Hit({'z'}), 0);
    EXPECT_EQ(TakeSent(), "z");
    EXPECT_EQ(Now(), COMM);
    // Still column 4: the letter is sent but not echoed locally, and the cursor returns to where
    // "abc" ended.
    EXPECT_EQ(wherex(), 4);
    EXPECT_EQ(wherey(), 1);
}

TEST_F(KeyTest, ClientOnIsSentOnlyFromTerminalMode) {
    Hit({0x1B});
    // The second Esc already finds client mode and adds nothing to the line; after F2 has gone
    // back to terminal mode, Esc sends the command again.
    Hit({0x1B});
    EXPECT_EQ(TakeSent(), "set client on\r");
    Hit({0, 0x3C});
    Hit({0x1B});
    EXPECT_EQ(TakeSent(), "set verbose on\rset client on\r");
}

} // namespace
