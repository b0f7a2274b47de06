// The keyboard dispatcher: one key press becomes one action, by mode and focus.
#include "common.h"

namespace pemra {

namespace {

constexpr char TAB = 0x09, ESC = 0x1B;
constexpr char ALT_X = char(dos::key::alt_letter('X')), F2 = char(dos::key::kF2);

void Send(char c) {
    if (pcomport) *pcomport << c;
}

} // namespace

int HandleKeyboard() {
    char c = static_cast<char>(getch());
    if (c == 0) { // extended key: its scan code follows
        char nextc = static_cast<char>(getch());
        if (nextc == ALT_X) return 1;
        if (nextc == F2 && client)
            SwitchToFullScreen();
        else if (cursor_in_board && nextc >= HOME && nextc <= PgDn)
            CursorAction(nextc);
        // every other extended key is ignored; none is ever sent
        return 0;
    }
    if (client) {
        if (c == TAB) {
            SwitchWin();
        } else if (c == ESC) {
            InitWin();
        } else if (c == SPACE) {
            if (cursor_in_board)
                SpaceAction();
            else
                Send(c);
        } else {
            if (cursor_in_board) SwitchWin(); // a typed key takes the focus back to the text
            Send(c);
        }
        return 0;
    }
    if (c == ESC)
        InitWin();
    else
        Send(c);
    return 0;
}

} // namespace pemra
