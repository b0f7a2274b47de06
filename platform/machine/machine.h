// The one emulated machine behind the DOS API: screen, display system, PC hardware, keyboard
// buffer, terminal front end, time, and the break hook. Tests drive it headless.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "display/display.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "term/frontend.h"

namespace plat {

struct Machine {
    Screen screen;
    Display display{screen};
    Pc pc;
    std::deque<uint8_t> keys;        // PC key codes waiting for getch
    std::unique_ptr<Frontend> front; // null while headless
    bool headless = false;           // tests: never open the terminal
    int (*break_handler)() = nullptr;
    int64_t start_ns = 0; // program start, for the tick clock
};

namespace detail {
extern Machine g_machine;
extern bool g_booted;
// The first use of the machine outside tests: wires the COM ports from the environment.
[[gnu::cold, gnu::noinline]] void boot();
} // namespace detail

// Called at every safe point and console call: the booted check is all it costs.
inline Machine& machine() {
    if (!detail::g_booted) [[unlikely]]
        detail::boot();
    return detail::g_machine;
}

// Monotonic time in nanoseconds (the test's clock when one is set), read now.
int64_t now_ns();

namespace detail {
extern int64_t g_now;            // the machine's time: now_ns() as last read
extern int g_reads_in;           // safe points left until the time is read again
extern int64_t g_frame_check_at; // before this time no safe point needs to look at drawing
void safe_point_slow();
} // namespace detail

// The machine's time, read once per keyboard check, after every wait and every so many safe
// points: a safe point costs no clock read of its own.
inline int64_t machine_ns() {
    return detail::g_now;
}

// One safe point of the program's thread: signals, break, lines, interrupts, paced drawing.
// Most find the machine calm and cost a few instructions.
inline void safe_point() {
    if (--detail::g_reads_in > 0 && machine().pc.calm(detail::g_now) &&
        detail::g_now < detail::g_frame_check_at) [[likely]]
        return;
    detail::safe_point_slow();
}

// For tests: power-on state without a terminal; time stands still until advanced.
void reset_headless(bool display_loaded = true);
void set_test_time(int64_t ns);
void advance_test_time(int64_t ns);

} // namespace plat
