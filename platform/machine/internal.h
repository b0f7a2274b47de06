// What the DOS API functions need of the machine's life: terminal on first use, reading the
// time, the break check, the idle wait, activity and clock-read notes.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace plat {

namespace detail {
void open_terminal_now();
void take_break();
} // namespace detail

inline void ensure_terminal() {
    if (!detail::g_machine.life.terminal_settled) [[unlikely]]
        detail::open_terminal_now();
}
// Reads the time for the machine (see machine_ns()).
void read_time();
inline void check_break() {
    if (detail::g_machine.life.events.brk) [[unlikely]]
        detail::take_break();
}
void pump_keys();
void idle_wait();
inline void note_activity() {
    detail::g_machine.idle.note_activity();
}
inline void note_clock_read() {
    detail::g_machine.idle.note_clock_read();
}

} // namespace plat
