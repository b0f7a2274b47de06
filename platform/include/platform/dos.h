// The PC and its DOS run time as the program sees them: console, keyboard, tick clock, break
// hook, interrupt vectors, I/O ports, BIOS data area, CPU interrupt flag and software interrupts.
#pragma once

#include <cstdint>

namespace dos {

// Text console: an 80x25 screen of character and attribute cells with one active window.
// Coordinates count from 1.
void window(int left, int top, int right, int bottom);
void textcolor(int color);
void textbackground(int color);
void clrscr();
void gotoxy(int x, int y);
int wherex();
int wherey();
int cputs(const char* s);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int gettext(int left, int top, int right, int bottom, void* buffer);

// Keyboard: kbhit() is non-zero when a key waits; getch() returns its code, an extended key
// as 0 and then its scan code. kbhit() is where an idle program gives its time back.
int kbhit();
int getch();

// Ticks since program start, 18.2 a second.
int32_t clock();

// Break hook: the handler runs when Ctrl-C or Ctrl-Break is noticed (in kbhit and in output
// calls). A result of 0 ends the program at once with exit status 0.
void ctrlbrk(int (*handler)());

// Interrupt vectors. A handler is entered with interrupts disabled and returns normally.
using isr_t = void (*)();
isr_t getvect(int intno);
void setvect(int intno, isr_t handler);

// A 16-bit word of real-mode memory (only the BIOS data area at segment 0x40 is populated).
uint16_t peek(uint16_t segment, uint16_t offset);

// I/O ports and the processor's maskable-interrupt flag.
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
void disable();
void enable();

// Software interrupt with a register set (interrupt 0x2F reaches the Chinese display system).
struct REGS16 {
    uint16_t ax, bx, cx, dx, si, di;
};
void int86(int intno, REGS16* in, REGS16* out);

} // namespace dos
