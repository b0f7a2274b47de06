// The one emulated machine behind the DOS API: screen, display system, PC hardware, keyboard
// buffer, terminal front end, time, the break hook, and the state of its life, its frame pacing,
// its idle detection and the screen kept as the line being written began. Tests drive it
// headless.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "display/display.h"
#include "machine/frame_pacing.h"
#include "machine/idle_detect.h"
#include "machine/steady_poll.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "term/frontend.h"

namespace plat {

// The machine's time.
struct MachineTime {
    // A busy program that checks no key still has its time read this often (in safe points).
    static constexpr int kSafePointsPerRead = 64;
    // A keyboard check counts as this many more safe points: a program going round its loop has
    // its time read every few passes, not at each (a clock read costs as much as a pass). Not
    // while its passes take bytes that were due already (note_keyboard_check).
    static constexpr int kSafePointsPerKeyCheck = 8;
    int64_t now = 0;      // now_ns() as last read
    int reads_in = 0;     // safe points left until the time is read again
    int64_t start_ns = 0; // program start, for the tick clock
    bool test = false;    // tests: time stands still until set or advanced
    int64_t test_now = 0;
};

// The real time of fruitless status reads (Pc::take_status_wait): slept until paid_until (a
// time of now_ns()); on the test clock nothing sleeps, and the sleeps asked for are added up.
struct StatusPay {
    int64_t paid_until = 0;
    int64_t slept_ns = 0;
};

// The machine's life: booted, the terminal opened or not, what the terminal side reported,
// and when the terminal is read for keys.
struct MachineLife {
    bool booted = false;
    bool headless = false;         // tests: never open the terminal
    bool terminal_settled = false; // open, or never to be opened (headless, exiting)
    bool in_safe_point = false;
    bool exiting = false;
    TermEvents events;
    // The terminal is read when the idle wait's poll saw input on it (or a signal), and
    // otherwise once a millisecond: a key typed while the program is busy is taken within
    // that time.
    static constexpr int64_t kKeyCheckNs = 1'000'000;
    bool terminal_ready = true;
    int64_t keys_checked_at = 0;
    // When the terminal's reader next wants to run on its own (a pending ESC's timeout), as it
    // said after it last ran; INT64_MIN until it has.
    int64_t input_deadline = INT64_MIN;
    // The read end of the pipe the signal handlers write to (SignalNotes::wake_fd), -1 for none:
    // the idle wait polls it and reads it empty when it woke.
    int wake_fd = -1;
};

// The screen as it stood when the line being written at its cursor began: what a frame that
// falls due in the middle of a received line shows.
struct LineStart {
    Screen screen;
    int64_t at = INT64_MIN; // when it was kept
    bool kept = false;
};

// How the idle wait sleeps: a test's stand-in that moves the test's clock on, or null for the
// machine's own (SteadyPoll: ppoll, through an epoll set for the steady descriptors).
using IdlePoll = int (*)(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);

struct Machine {
    Screen screen;
    Display display{screen};
    Pc pc;
    // PC key codes waiting for getch, at most kTypeAhead of them.
    static constexpr size_t kTypeAhead = 65536;
    std::deque<uint8_t> keys;
    std::unique_ptr<Frontend> front; // null while headless
    int (*break_handler)() = nullptr;
    IdlePoll idle_poll = nullptr;
    SteadyPoll steady_poll;

    // Each reset to its start with `= {}`.
    MachineTime time;
    MachineLife life;
    FramePacing frames;
    IdleDetect idle;
    LineStart line_start;
    StatusPay status;
};

namespace detail {
extern Machine g_machine;
// What the signal handlers noted, which the idle wait must not sleep through (apart from the
// machine's other state: the handlers write it at any time).
extern SignalNotes g_signals;
// The first use of the machine outside tests: wires the COM ports from the environment.
[[gnu::cold, gnu::noinline]] void boot();
void safe_point_slow();
} // namespace detail

// Called at every safe point and console call: the booted check is all it costs.
inline Machine& machine() {
    if (!detail::g_machine.life.booted) [[unlikely]]
        detail::boot();
    return detail::g_machine;
}

// Monotonic time in nanoseconds (the test's clock when one is set), read now: the one clock of
// the machine and of all it drives.
int64_t now_ns();

// The machine's time, read after every wait and every so many safe points (a keyboard check
// counting as several): a safe point costs no clock read of its own.
inline int64_t machine_ns() {
    return detail::g_machine.time.now;
}

// One safe point of the program's thread: signals, break, lines, interrupts, the real time
// of status reads, paced drawing.
// Most find nothing due and cost a few instructions.
inline void safe_point() {
    Machine& m = machine();
    if (--m.time.reads_in > 0 && m.pc.nothing_due(m.time.now) && m.time.now < m.frames.check_at())
        [[likely]]
        return;
    detail::safe_point_slow();
}

// For tests: power-on state without a terminal; time stands still until advanced.
void reset_headless(bool display_loaded = true);
void set_test_time(int64_t ns);
void advance_test_time(int64_t ns);
// For benchmarks of real waits: the machine's time is the real clock again.
void use_real_time();

} // namespace plat
