// Routing of received bytes: the three output modes with their tab stops and early scrolling,
// and the assembly of client-mode bytes into lines for the server line parser.
#include "common.h"

namespace pemra {

namespace {

constexpr char TAB = 9, LF = 10, CR = 13;

char line[160]; // the line being assembled; only indices 0..157 are ever written
int i = 0;      // bytes stored in line, and where the next one goes

} // namespace

namespace {

// A byte written at the cursor of the current window, `rows` high: a TAB moves to the next stop,
// counted every 8 columns from the cursor column less `stop_origin`; reaching the last row
// scrolls at once, so that it stays empty.
void WriteInWindow(char c, int stop_origin, int rows) {
    if (c == TAB) {
        const int x = wherex() - stop_origin;
        gotoxy(x + 9 - (x % 8), wherey());
    } else {
        cprintf("%c", c);
    }
    if (wherey() >= rows) {
        cputs("\r\n");
        gotoxy(1, rows - 1);
    }
}

} // namespace

// Terminal window, 80 x 24: stops at 9, 17, ..., 73 counted from the column before the cursor.
void FullScreenMode(char c) {
    WriteInWindow(c, 1, 24);
}

// Communication window, 38 x 23: stops counted from the cursor column itself.
void CommentMode(char c) {
    WriteInWindow(c, 0, 23);
}

// Writes into the communication window at its kept cursor while the board keeps the focus.
void BoardMode(char c) {
    int x0 = wherex();
    int y0 = wherey();
    CommWin();
    gotoxy(comm_x, comm_y);
    if (c == TAB) {
        comm_x = int16_t(comm_x + 9 - (comm_x % 8));
        gotoxy(comm_x, comm_y);
    } else {
        cprintf("%c", c);
    }
    comm_x = int16_t(wherex());
    comm_y = int16_t(wherey());
    if (wherey() >= 23) {
        cputs("\r\n");
        gotoxy(1, 22);
        comm_x = 1;
        comm_y = 22;
    }
    BoardWin();
    gotoxy(x0, y0);
}

void MakeLine(char c) {
    if (i >= 158) i = 0; // overlong: what was collected is dropped
    switch (c) {
    case TAB: line[i++] = ' '; break;
    case LF:
        line[i] = '\0';
        if (i == 0) return;
        if (!cursor_in_board) {
            comm_y = int16_t(wherey());
            comm_x = int16_t(wherex());
        }
        LineParse(line);
        // The parser may have moved the focus (a new game enters client mode afresh).
        if (!cursor_in_board) {
            CommWin();
            gotoxy(comm_x, comm_y);
        }
        i = 0;
        break;
    case CR: break;
    default: line[i++] = c; break;
    }
}

void ResetLineAssembly() {
    for (auto& ch : line)
        ch = 0;
    i = 0;
}

} // namespace pemra
