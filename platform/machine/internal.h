// What the DOS API functions need of the machine's life: terminal on first use, reading the
// time, the break check, the idle wait, activity and clock-read notes.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "term/frontend.h"

namespace plat {

namespace detail {
extern bool g_terminal_settled; // open, or never to be opened (headless, exiting)
extern uint64_t g_activity;
extern bool g_clock_read;
extern TermEvents g_events;
void open_terminal_now();
void take_break();
} // namespace detail

inline void ensure_terminal() {
    if (!detail::g_terminal_settled) [[unlikely]]
        detail::open_terminal_now();
}
// Reads the time for the machine (see machine_ns()).
void read_time();
inline void check_break() {
    if (detail::g_events.brk) [[unlikely]]
        detail::take_break();
}
void pump_keys();
void idle_wait();
inline void note_activity() {
    ++detail::g_activity;
}
inline void note_clock_read() {
    detail::g_clock_read = true;
}

} // namespace plat
