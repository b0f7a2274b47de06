// The program's life: start-up, the polling main loop, shutdown, the break handler, and the
// game clock that counts down between the server's reports.
#include <cstdio>

#include "common.h"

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

// ---- game clock ------------------------------------------------------------------------------
// UpdateClock lives here with the main loop that calls it.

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

    window(1, 25, 80, 25);
    textcolor(WHITE);
    textbackground(RED);
    clrscr();
    cputs("EXIT: ALT-X      CLIENT MODE: ESC");

    window(1, 1, 80, 24);
    textbackground(BLUE);
    textcolor(LIGHTGRAY);
    clrscr();
    cputs("You are in terminal mode. To exit, press Alt-X.\r\n");

    if (!ZwdosIsLoaded()) {
        fputs("Warning: ZWDOS is NOT loaded! Board window is not available.\r\n", stdout);
        fflush(stdout);
    }

    do {
        if (kbhit()) done = HandleKeyboard();
        *pcomport >> c;
        if (static_cast<unsigned char>(c) != 255) {
            if (!client) {
                FullScreenMode(c);
            } else {
                if (cursor_in_board)
                    BoardMode(c);
                else
                    CommentMode(c);
                MakeLine(c);
            }
        }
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
