// The DOS API over the machine: console calls change cells only, port and vector calls reach
// the emulated PC, and each call is a safe point where interrupts and the break may happen.
#include "platform/dos.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "machine/internal.h"
#include "machine/machine.h"
#include "machine/ticks.h"

namespace dos {

using plat::machine;

namespace {

plat::Screen& console() {
    plat::ensure_terminal();
    plat::safe_point();
    return machine().screen;
}

void output_done() {
    plat::note_activity();
    plat::check_break();
}

} // namespace

void window(int left, int top, int right, int bottom) {
    console().window(left, top, right, bottom);
    output_done();
}

void textcolor(int color) {
    console().textcolor(color);
}
void textbackground(int color) {
    console().textbackground(color);
}

void clrscr() {
    console().clrscr();
    output_done();
}

void gotoxy(int x, int y) {
    console().gotoxy(x, y);
    output_done();
}

int wherex() {
    return console().wherex();
}
int wherey() {
    return console().wherey();
}

int cputs(const char* s) {
    const size_t n = std::strlen(s);
    plat::Screen& screen = console();
    if (n) plat::keep_screen_at_line_start(screen, s[0]);
    screen.write(s, n);
    output_done();
    return n ? static_cast<unsigned char>(s[n - 1]) : 0;
}

int cprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // "%c" and "%c%c", the program's output of every received byte and character pair, skip
    // the formatter: each argument is one byte written as it is, NUL included.
    if (format[0] == '%' && format[1] == 'c' &&
        (format[2] == '\0' || (format[2] == '%' && format[3] == 'c' && format[4] == '\0'))) {
        char bytes[2];
        size_t count = 0;
        bytes[count++] = char(va_arg(ap, int));
        if (format[2] != '\0') bytes[count++] = char(va_arg(ap, int));
        va_end(ap);
        plat::Screen& s = console();
        plat::keep_screen_at_line_start(s, bytes[0]);
        s.write(bytes, count);
        output_done();
        return int(count);
    }
    char small[256];
    const int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) return n;
    plat::Screen& s = console();
    if (n > 0) plat::keep_screen_at_line_start(s, small[0]);
    if (size_t(n) < sizeof small) {
        s.write(small, size_t(n));
    } else {
        std::vector<char> big(size_t(n) + 1);
        va_start(ap, format);
        vsnprintf(big.data(), big.size(), format, ap);
        va_end(ap);
        s.write(big.data(), size_t(n));
    }
    output_done();
    return n;
}

int gettext(int left, int top, int right, int bottom, void* buffer) {
    return console().gettext(left, top, right, bottom, buffer) ? 1 : 0;
}

int kbhit() {
    plat::ensure_terminal();
    plat::note_keyboard_check();
    plat::safe_point();
    plat::pump_keys();
    plat::check_break();
    auto& keys = machine().keys;
    if (!keys.empty()) return 1;
    // A program that did not look idle had no wait: nothing has changed since the look above.
    if (!plat::idle_wait()) return 0;
    plat::pump_keys();
    plat::check_break();
    plat::safe_point();
    return keys.empty() ? 0 : 1;
}

int getch() {
    plat::ensure_terminal();
    auto& keys = machine().keys;
    while (keys.empty()) {
        if (machine().life.headless) return 0;
        plat::idle_wait();
        plat::pump_keys();
        plat::check_break();
        plat::safe_point();
    }
    const int c = keys.front();
    keys.pop_front();
    plat::note_activity();
    return c;
}

int32_t clock() {
    plat::safe_point();
    plat::note_clock_read();
    return int32_t(plat::tick_at(plat::machine_ns() - machine().time.start_ns));
}

void ctrlbrk(int (*handler)()) {
    machine().break_handler = handler;
}

isr_t getvect(int intno) {
    return machine().pc.getvect(intno);
}
void setvect(int intno, isr_t handler) {
    machine().pc.setvect(intno, handler);
}
uint16_t peek(uint16_t segment, uint16_t offset) {
    return machine().pc.peek(segment, offset);
}

uint8_t inportb(uint16_t port) {
    plat::safe_point();
    return machine().pc.in(port);
}

void outportb(uint16_t port, uint8_t value) {
    plat::safe_point();
    machine().pc.out(port, value);
}

void disable() {
    machine().pc.disable();
}

void enable() {
    machine().pc.enable();
    plat::safe_point();
}

void int86(int intno, REGS16* in, REGS16* out) {
    plat::ensure_terminal();
    REGS16 r = *in;
    if (intno == 0x2F) machine().display.int2f(r);
    *out = r;
}

} // namespace dos
