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

// The scan codes getch() delivers after a 0: the keys without a character.
namespace key {
constexpr uint8_t kNul = 0x03, kAltBackspace = 0x0E, kBackTab = 0x0F, kAltLeftBracket = 0x1A,
                  kAltEnter = 0x1C, kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F,
                  kF6 = 0x40, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44, kHome = 0x47,
                  kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kCenter = 0x4C, kRight = 0x4D,
                  kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53, kAlt1 = 0x78,
                  kAlt0 = 0x81, kAltMinus = 0x82, kAltEquals = 0x83, kF11 = 0x85,
                  kF12 = 0x86; // Alt-2 .. Alt-9 follow Alt-1
// Alt with a letter ('A' to 'Z' or 'a' to 'z'): the letter key's scan code; 0 for no letter.
constexpr uint8_t alt_letter(char c) {
    constexpr uint8_t kLetters[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, // A..M
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, // N..Z
    };
    if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
    if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
    return 0;
}
} // namespace key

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
