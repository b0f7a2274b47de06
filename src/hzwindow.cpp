// The client screen's fixed windows: each function selects its rectangle and its colours.
#include "common.h"

namespace pemra {

namespace {

// The window (screen coordinates, from 1) made current, with its background and text colours.
void Select(int left, int top, int right, int bottom, int background, int text) {
    window(left, top, right, bottom);
    textbackground(background);
    textcolor(text);
}

} // namespace

void BlackNameWin() {
    Select(1, 1, 42, 1, TitleWinbcolor, TitleWinfcolor);
}

void TopCoordWin() {
    Select(1, 2, 42, 2, TopCoordWinbcolor, TopCoordWinfcolor);
}

void LeftBdWin() {
    Select(1, 3, 4, 21, LeftBdWinbcolor, LeftBdWinfcolor);
}

void BoardWin() {
    Select(5, 3, 40, 21, BWinbcolor, BWinfcolor);
}

void RightBdWin() {
    Select(39, 3, 42, 21, RightBdWinbcolor, RightBdWinfcolor);
}

void BotCoordWin() {
    Select(1, 22, 42, 22, BotCoordWinbcolor, BotCoordWinfcolor);
}

void RedNameWin() {
    Select(1, 23, 42, 23, TitleWinbcolor, TitleWinfcolor);
}

void CommWin() {
    Select(43, 3, 80, 25, CommWinbcolor, CommWinfcolor);
}

// The whole screen as one window, blank, light grey on black.
void ClearAll() {
    Select(1, 1, 80, 25, BLACK, LIGHTGRAY);
    clrscr();
}

} // namespace pemra
