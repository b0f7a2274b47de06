// The program's life: start-up, the polling main loop, shutdown, the break handler, and the
// game clock that counts down between the server's reports.
#include <cstdio>

#include "common.h"
#include "selfcheck.h"

#ifndef PEMRA_ENTRY
#define PEMRA_ENTRY main
#endif

namespace pemra {

// Ctrl-Break / Ctrl-C: the line stays connected, the screen stays as it is.
int c_break() {
    i_disable();
    fputs("\nStill online.\n", stderr);
    return 0;
}

// A received byte to the screen by mode and focus; in client mode also into the line being
// assembled for the parser.
void RouteByte(char c) {
    if (!client) {
        FullScreenMode(c);
        return;
    }
    if (cursor_in_board)
        BoardMode(c);
    else
        CommentMode(c);
    MakeLine(c);
}

void ResetProgram() {
    port = 2;
    speed = 9600;
    parity = 0;
    bits = 8;
    stopbits = 1;
    client = 0;
    cursor_in_board = 0;
    comm_x = comm_y = 1;
    cursor_x = 0;
    cursor_y = 0;
    current_game = 0;
    red_to_move = 1;
    redtime = blacktime = 0;
    prev_time = current_time = 0;
    SError = 0;
    pcomport = nullptr;
    portbase = 0;
    oldvects[0] = oldvects[1] = nullptr;
    offboard_points = 0;
    line_fields_probe = nullptr;
    ResetRing();
    ResetLineAssembly();
    ResetMoveEntry();
}

// ---- game clock ------------------------------------------------------------------------------
// UpdateClock lives here with the main loop that calls it.

// Ticks in a second; also the step by which the counted second advances.
constexpr double kTicksPerSecond = 18.2;

// Counts the side to move's clock down by one second when one is due and shows it in that
// player's panel, then puts the console back where the user works. Seconds due but not yet
// counted are counted one per call. A clock stops at -32768 s, the least its field holds.
void UpdateClock() {
    current_time = clock();
    const auto elapsed = int32_t(uint32_t(current_time) - uint32_t(prev_time));
    if (elapsed <= kTicksPerSecond) return;
    prev_time = int32_t(uint32_t(int64_t(prev_time + kTicksPerSecond)));

    int16_t& running = red_to_move ? redtime : blacktime;
    if (running > INT16_MIN) --running;

    if (!cursor_in_board) {
        comm_x = int16_t(wherex());
        comm_y = int16_t(wherey());
    }
    red_to_move ? RedNameWin() : BlackNameWin();
    cprintf("%3d:%02d", running / 60, running % 60);

    if (cursor_in_board) {
        BoardWin();
        gotoxy(xrel(cursor_x), yrel(cursor_y));
    } else {
        CommWin();
        gotoxy(comm_x, comm_y);
    }
}

} // namespace pemra

int PEMRA_ENTRY() {
    using namespace pemra;
    int done = 0;
    char c;

    SError = 0;
    ReadConfig();

    pcomport = new serial(port, speed, parity, bits, stopbits);
    if (portbase == 0) {
        // No UART answers for this port: there is no line to be a terminal for.
        printf("Error: COM%d is not wired. Set PEMRA_COM%d to what it is connected to, for "
               "example PEMRA_COM%d=tcp:localhost:5000\n",
               port, port, port);
        return 1;
    }

    ctrlbrk(c_break);

    PaintTerminalScreen();
    cputs("You are in terminal mode. To exit, press Alt-X.\r\n");

    if (!ZwdosIsLoaded()) {
        fputs("Warning: ZWDOS is NOT loaded! Board window is not available.\r\n", stdout);
        fflush(stdout);
    }

    do {
        if (kbhit()) done = HandleKeyboard();
        *pcomport >> c;
        if (static_cast<unsigned char>(c) != 255) RouteByte(c);
        if (current_game && client) UpdateClock();
    } while (done == 0 && SError == 0);

    ClearAll();
    delete pcomport;
    pcomport = nullptr;

    switch (SError) {
    case 0: fputs("\nThank you for using PEMRA-HZ.\n", stderr); return 0;
    case 1: fputs("\nBuffer Overflow.\n", stderr); return 99;
    default: fprintf(stderr, "\nUnknown Error, SError = %d\n", SError); return 99;
    }
}
