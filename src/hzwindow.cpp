// The client screen's fixed windows: each function selects its rectangle and its colours.
#include "common.h"

namespace pemra {

void BlackNameWin() {
    window(1, 1, 42, 1);
    textbackground(TitleWinbcolor);
    textcolor(TitleWinfcolor);
}

void TopCoordWin() {
    window(1, 2, 42, 2);
    textbackground(TopCoordWinbcolor);
    textcolor(TopCoordWinfcolor);
}

void LeftBdWin() {
    window(1, 3, 4, 21);
    textbackground(LeftBdWinbcolor);
    textcolor(LeftBdWinfcolor);
}

void BoardWin() {
    window(5, 3, 40, 21);
    textbackground(BWinbcolor);
    textcolor(BWinfcolor);
}

void RightBdWin() {
    window(39, 3, 42, 21);
    textbackground(RightBdWinbcolor);
    textcolor(RightBdWinfcolor);
}

void BotCoordWin() {
    window(1, 22, 42, 22);
    textbackground(BotCoordWinbcolor);
    textcolor(BotCoordWinfcolor);
}

void RedNameWin() {
    window(1, 23, 42, 23);
    textbackground(TitleWinbcolor);
    textcolor(TitleWinfcolor);
}

void CommWin() {
    window(43, 3, 80, 25);
    textbackground(CommWinbcolor);
    textcolor(CommWinfcolor);
}

// The whole screen as one window, blank, light grey on black.
void ClearAll() {
    window(1, 1, 80, 25);
    textbackground(BLACK);
    textcolor(LIGHTGRAY);
    clrscr();
}

} // namespace pemra
