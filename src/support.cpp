// Board coordinates, moving and marking pieces on the screen, client mode and window focus,
// and the board cursor with move entry.
#include <cstdio>
#include <cstring>

#include "common.h"
#include "selfcheck.h"

namespace pemra {

int16_t client = 0, cursor_in_board = 0, comm_x = 1, comm_y = 1;
char cursor_x = 0;
int16_t cursor_y = 0;

uint32_t offboard_points = 0;

// ---- coordinates -----------------------------------------------------------------------------
// Screen column and row of a point's first cell, and the same within the board window. The
// letter is widened with its sign; no argument is checked against the board.

int xabs(char x) {
    return 4 * (static_cast<signed char>(x) - 'A') + 5;
}
int yabs(int y) {
    return 2 * (9 - y) + 3;
}
int xrel(char x) {
    return 4 * (static_cast<signed char>(x) - 'A') + 1;
}
int yrel(int y) {
    return 2 * (9 - y) + 1;
}

// ---- move display ----------------------------------------------------------------------------

namespace {

// The point lines of the board text; a point's pair is at 4 * column, its second byte at xrel.
const char palace_str[35] = "&3&%&S&%&S&%&S&%&S&%&S&%&S&%&S&%&7";
const char second_str[35] = "&D&$&`&$&`&$&`&$&`&$&`&$&`&$&`&$&L";
const char outer_palace_str[35] = "&D&$&o&$&`&$&`&$&`&$&`&$&`&$&o&$&L";
const char soldier_line_str[35] = "&G&$&`&$&o&$&`&$&o&$&`&$&o&$&`&$&O";
const char riverbank_str[35] = "&G&%&[&%&[&%&[&%&[&%&[&%&[&%&[&%&O";
const char riverbank2_str[35] = "&G&%&S&%&S&%&S&%&S&%&S&%&S&%&S&%&O";
const char palace2_str[35] = "&;&%&[&%&[&%&[&%&[&%&[&%&[&%&[&%&?";

// The row string of each board row, row 0 first.
const char* const kRowStrings[10] = {
    palace2_str,   second_str,       outer_palace_str, soldier_line_str, riverbank2_str,
    riverbank_str, soldier_line_str, outer_palace_str, second_str,       palace_str};

bool OnBoard(char x, int y) {
    return x >= 'A' && x <= 'I' && y >= 0 && y <= 9;
}

} // namespace

// The piece's character is read back from the screen and put at the destination in its colour;
// the emptied point gets its board pair back.
void movepiece(char x1, int y1, char x2, int y2) {
    if (!OnBoard(x1, y1) || !OnBoard(x2, y2)) {
        ++offboard_points;
        return;
    }
    unsigned char buffer[4];
    gettext(xabs(x1), yabs(y1), xabs(x1) + 1, yabs(y1), buffer);
    HzPutc(char(buffer[0] + 0x80), char(buffer[2] + 0x80), xabs(x2) - 1, yabs(y2) - 1,
           (buffer[1] - 128) & 0x7F);
    BoardWin();
    gotoxy(xrel(x1), yrel(y1));
    cprintf("%c%c", '&', kRowStrings[y1][xrel(x1)]);
    gotoxy(xrel(x2), yrel(y2));
}

// Puts the point's character back with its attribute changed by offset (Mark, or -Mark).
void AddBkColorAt(char x, int y, int offset) {
    if (!OnBoard(x, y)) {
        ++offboard_points;
        return;
    }
    unsigned char buffer[4];
    gettext(xabs(x), yabs(y), xabs(x) + 1, yabs(y), buffer);
    HzPutc(char(buffer[0] + 0x80), char(buffer[2] + 0x80), xabs(x) - 1, yabs(y) - 1,
           buffer[1] + offset - 128);
}

// ---- client mode and focus -------------------------------------------------------------------

void InitWin() {
    if (!InHzMode()) SetHzMode();
    if (!client) *pcomport << "set client on\r";
    client = 1;
    cursor_in_board = 0;
    Initialize();

    // Key-help line: the words fill the one-row window, then the key names go between them.
    window(1, 25, 42, 25);
    textcolor(WHITE);
    textbackground(CYAN);
    gotoxy(1, 1);
    cputs("Exit       Clear     Term    Cursor       ");
    textcolor(RED);
    gotoxy(6, 1);
    cputs("ALT-X");
    gotoxy(18, 1);
    cputs("ESC");
    gotoxy(27, 1);
    cputs("F2");
    gotoxy(37, 1);
    cputs("TAB");

    CommWin();
    clrscr();
    comm_x = 1;
    comm_y = 1;
    gotoxy(comm_x, comm_y);
}

// The terminal-mode screen: the status line in row 25, the terminal window cleared above it and
// current, its cursor at the top left.
void PaintTerminalScreen() {
    window(1, 25, 80, 25);
    textcolor(WHITE);
    textbackground(RED);
    clrscr();
    cputs("EXIT: ALT-X      CLIENT MODE: ESC");
    window(1, 1, 80, 24);
    textbackground(BLUE);
    textcolor(LIGHTGRAY);
    clrscr();
}

void SwitchToFullScreen() {
    LeaveHzMode();
    PaintTerminalScreen();
    client = 0;
    cursor_in_board = 0;
    *pcomport << "set verbose on\r";
}

// The board point kept when the focus leaves the board is the one under the console cursor.
void SwitchWin() {
    if (cursor_in_board) {
        cursor_in_board = 0;
        cursor_x = char((wherex() - 1) / 4 + 'A');
        cursor_y = int16_t(9 - (wherey() - 1) / 2);
        CommWin();
        gotoxy(comm_x, comm_y);
    } else {
        cursor_in_board = 1;
        comm_x = int16_t(wherex());
        comm_y = int16_t(wherey());
        BoardWin();
        gotoxy(xrel(cursor_x), yrel(cursor_y));
    }
}

// ---- board cursor and move entry -------------------------------------------------------------

namespace {

// The move being entered: empty, or from-column, from-row and '-' once a from-point is picked.
char move_string[7];

} // namespace

// Steps as laid out on the keypad; each axis wraps on its own, so the board is a torus.
void CursorAction(char dkey) {
    int dx = 0, dy = 0;
    switch (dkey) {
    case HOME: dx = -1, dy = 1; break;
    case UP: dy = 1; break;
    case PgUp: dx = 1, dy = 1; break;
    case LEFT: dx = -1; break;
    case RIGHT: dx = 1; break;
    case END: dx = -1, dy = -1; break;
    case DOWN: dy = -1; break;
    case PgDn: dx = 1, dy = -1; break;
    default: break;
    }
    cursor_x = char(cursor_x + dx);
    cursor_y = int16_t(cursor_y + dy);
    if (cursor_x < 'A')
        cursor_x = 'I';
    else if (cursor_x > 'I')
        cursor_x = 'A';
    if (cursor_y < 0)
        cursor_y = 9;
    else if (cursor_y > 9)
        cursor_y = 0;
    BoardWin();
    gotoxy(xrel(cursor_x), yrel(cursor_y));
}

// The first SPACE picks and marks the from-point, the second sends the move and unmarks it.
// Without a board point under the cursor (before the first step or parsed move) it does nothing.
void SpaceAction() {
    if (!OnBoard(cursor_x, cursor_y)) return;
    if (std::strlen(move_string) < 3) {
        std::snprintf(move_string, sizeof move_string, "%c%c-", cursor_x, char('0' + cursor_y));
        AddBkColorAt(cursor_x, cursor_y, Mark);
    } else {
        move_string[3] = cursor_x;
        move_string[4] = char('0' + cursor_y);
        move_string[5] = '\r';
        *pcomport << move_string;
        AddBkColorAt(move_string[0], move_string[1] - '0', -Mark);
        std::memset(move_string, 0, sizeof move_string);
    }
}

void ResetMoveEntry() {
    std::memset(move_string, 0, sizeof move_string);
}

} // namespace pemra
