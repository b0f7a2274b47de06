// What the DOS API functions need of the machine's life: terminal on first use, reading the
// time, the break check, the idle wait, activity and clock-read notes.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace plat {

namespace detail {
void open_terminal_now();
void take_break();
// Reads the terminal for keys now (pump_keys() decides when it is due).
void pump_terminal_keys();
// The idle wait; false when the program did not look idle and nothing was done.
bool idle_wait_now();
void keep_line_start();
} // namespace detail

inline void ensure_terminal() {
    if (!detail::g_machine.life.terminal_settled) [[unlikely]]
        detail::open_terminal_now();
}
// Reads the time for the machine (see machine_ns()).
void read_time();
// A keyboard check: the time is read at the safe point that follows when it is due. While the
// program's passes take bytes that were due already, its keyboard checks are plain safe points:
// those bytes need no fresher clock, and what does (the next byte, keys, frames) waits a few
// microseconds at most.
inline void note_keyboard_check() {
    Machine& m = detail::g_machine;
    if (!m.idle.catching_up()) m.time.reads_in -= MachineTime::kSafePointsPerKeyCheck;
}
inline void check_break() {
    if (detail::g_machine.life.events.brk) [[unlikely]]
        detail::take_break();
}
// Before text is written at the console: a character written at the left edge of the window
// begins a line, and the screen as it stands then is kept for the frames.
inline void keep_screen_at_line_start(const Screen& s, char first) {
    if (s.cursor_col() == s.win_left() && static_cast<unsigned char>(first) >= 0x20 &&
        detail::g_machine.front) [[unlikely]]
        detail::keep_line_start();
}
// Keys from the terminal when it is due to be read, then the signals' events.
inline void pump_keys() {
    Machine& m = machine();
    const MachineLife& life = m.life;
    const int64_t now = m.time.now;
    if (m.front && (life.terminal_ready || now - life.keys_checked_at >= MachineLife::kKeyCheckNs ||
                    now >= life.input_deadline))
        detail::pump_terminal_keys();
    detail::g_signals.take(m.life.events);
}
// The idle wait of a keyboard check; without a terminal there is none.
inline bool idle_wait() {
    return machine().front && detail::idle_wait_now();
}
inline void note_activity() {
    detail::g_machine.idle.note_activity();
}
inline void note_clock_read() {
    detail::g_machine.idle.note_clock_read();
}

} // namespace plat
