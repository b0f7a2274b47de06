// The machine's life: booting from the wiring variables, opening the terminal on first use,
// safe points, paced drawing, the break hook, the idle wait, and giving the terminal back.
#include "machine/machine.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/internal.h"
#include "machine/stdio_screen.h"

// Test builds link a definition that may crash the program on purpose at an idle moment, to
// see the terminal given back; the product links none, and the call is skipped.
extern "C" void pemra_idle_hook() __attribute__((weak));

namespace plat {

namespace detail {
Machine g_machine;
bool g_booted = false;
int64_t g_now = 0;
int g_reads_in = 0;
int64_t g_frame_check_at = INT64_MIN;
bool g_terminal_settled = false;
uint64_t g_activity = 0;
bool g_clock_read = false;
TermEvents g_events;
} // namespace detail

using detail::g_activity;
using detail::g_booted;
using detail::g_clock_read;
using detail::g_events;
using detail::g_frame_check_at;
using detail::g_now;

namespace {

// A busy program that checks no key still has its time read this often (in safe points).
constexpr int kSafePointsPerTimeRead = 64;
// A safe point that found nothing new to draw looks again this much later.
constexpr int64_t kFrameRecheckNs = 1'000'000;

bool g_test_time = false;
int64_t g_test_now = 0;
bool g_in_safe_point = false;
bool g_exiting = false;

// What the terminal shows, to decide whether a frame is due.
uint64_t g_presented_version = ~uint64_t(0);
int g_presented_col = -1, g_presented_row = -1;
bool g_presented_hz = false;
// While output flows frames fall due every kFrameNs on a steady beat; after a pause the
// first change is drawn at once.
int64_t g_frame_due_ns = 0;
bool g_presented_once = false; // the first frame comes at the first idle moment
// The last frame came after a pause, not on the beat: output that came at once is drawn when
// it has all fallen due, not a frame later.
bool g_after_pause = false;
constexpr int64_t kFrameNs = 16'000'000; // about 60 frames a second while output flows
// A frame drawn this soon after it fell due keeps the beat: the idle wait woke for it.
constexpr int64_t kBeatSlackNs = kFrameNs / 2;
// The frames of a program that keeps checking keys come from the idle wait, after it has
// taken what fell due meanwhile; one that has been busy for a frame's time since it last
// slept gets its frames from the safe points.
int64_t g_busy_since = 0;
// Output is drawn once the line has been quiet this long (nothing more received), or once a
// frame's time has passed: bytes that trickle in are not drawn one frame each.
constexpr int64_t kQuietNs = 2'000'000;
int64_t g_quiet_since = -1; // when the idle wait found nothing more coming, -1 while bytes come

// The terminal is read when the idle wait's poll saw input on it (or a signal), and otherwise
// once a millisecond: a key typed while the program is busy is taken within that time.
constexpr int64_t kKeyCheckNs = 1'000'000;
bool g_terminal_ready = true;
int64_t g_keys_checked_at = 0;

// Idle detection: the activity count at the previous keyboard check; keyboard checks and
// received bytes since the last sleep.
uint64_t g_activity_at_last_check = 0;
uint64_t g_checks_since_sleep = 0;
uint64_t g_delivered_at_sleep = 0;

void give_back_at_exit() {
    Machine& m = machine();
    if (!m.front) return;
    g_exiting = true;
    m.front->present(m.screen, m.display);
    m.front->give_back();
}

} // namespace

void detail::boot() {
    g_booted = true;
    Machine& m = g_machine;
    read_time();
    m.start_ns = g_now;
    for (int com = 1; com <= 2; ++com) {
        const std::string name = "PEMRA_COM" + std::to_string(com);
        const char* wiring = std::getenv(name.c_str());
        if (!wiring || !*wiring) continue;
        std::string error;
        auto line = open_line(wiring, error);
        if (!line) {
            fprintf(stderr, "pemra: %s: %s\n", name.c_str(), error.c_str());
            std::exit(1);
        }
        m.pc.wire(com, std::move(line));
    }
}

int64_t now_ns() {
    if (g_test_time) return g_test_now;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void read_time() {
    g_now = now_ns();
    detail::g_reads_in = kSafePointsPerTimeRead;
}

void reset_headless(bool display_loaded) {
    g_booted = true;
    Machine& m = machine();
    m.headless = true;
    m.front.reset();
    m.screen.reset();
    m.display.reset(display_loaded);
    m.pc.reset();
    m.keys.clear();
    m.break_handler = nullptr;
    g_test_time = true;
    g_test_now = 0;
    m.start_ns = 0;
    g_events = TermEvents{};
    detail::g_terminal_settled = true;
    g_frame_check_at = INT64_MIN;
    g_presented_version = ~uint64_t(0);
    g_frame_due_ns = 0;
    g_presented_once = false;
    g_after_pause = false;
    g_busy_since = 0;
    g_quiet_since = -1;
    g_checks_since_sleep = 0;
    g_delivered_at_sleep = 0;
    g_terminal_ready = true;
    read_time();
}

void set_test_time(int64_t ns) {
    g_test_time = true;
    g_test_now = ns;
    read_time();
}

void advance_test_time(int64_t ns) {
    g_test_time = true;
    g_test_now += ns;
    read_time();
}

void detail::open_terminal_now() {
    Machine& m = machine();
    g_terminal_settled = true;
    if (m.headless || m.front || g_exiting) return;
    std::string error;
    m.front = open_terminal(error);
    if (!m.front) {
        fprintf(stderr, "pemra: %s\n", error.c_str());
        std::exit(1);
    }
    m.display.reset(m.front->utf8());
    route_stdio_to_screen(m.front->input_fd());
    std::atexit(give_back_at_exit);
    // Start-up paints the screen: no frame of it half done, unless that takes long.
    g_frame_due_ns = g_now + kFrameNs;
    g_busy_since = g_now;
    g_frame_check_at = INT64_MIN;
}

namespace {

int64_t busy_frame_at() {
    return std::max(g_frame_due_ns, g_busy_since + kFrameNs);
}

// The screen, the cursor or the display mode differ from what the terminal was last shown.
bool undrawn(const Machine& m) {
    const Screen& s = m.screen;
    return s.version() != g_presented_version || s.cursor_col() != g_presented_col ||
           s.cursor_row() != g_presented_row || m.display.hz_mode() != g_presented_hz;
}

void present_now(Machine& m) {
    m.front->present(m.screen, m.display);
    g_presented_version = m.screen.version();
    g_presented_col = m.screen.cursor_col();
    g_presented_row = m.screen.cursor_row();
    g_presented_hz = m.display.hz_mode();
    const bool on_beat = g_now >= g_frame_due_ns && g_now - g_frame_due_ns < kBeatSlackNs;
    g_frame_due_ns = on_beat ? g_frame_due_ns + kFrameNs : g_now + kFrameNs;
    g_after_pause = !on_beat;
    g_presented_once = true;
    g_frame_check_at = busy_frame_at();
    g_quiet_since = -1;
}

// At a safe point: a frame for a program that has been busy for a frame's time. Also tells
// the safe points when to look again (g_frame_check_at).
void present_if_busy(Machine& m) {
    if (!m.front) {
        g_frame_check_at = INT64_MAX;
        return;
    }
    if (g_now < busy_frame_at()) {
        g_frame_check_at = busy_frame_at();
        return;
    }
    if (!undrawn(m)) {
        g_frame_check_at = g_now + kFrameRecheckNs;
        return;
    }
    present_now(m);
}

} // namespace

[[noreturn]] void end_now(int status) {
    Machine& m = machine();
    if (m.front) {
        if (undrawn(m)) present_now(m);
        m.front->give_back();
    }
    _exit(status);
}

void detail::take_break() {
    Machine& m = machine();
    g_events.brk = false;
    if (!m.break_handler) end_now(0);
    if (m.break_handler() == 0) end_now(0);
}

void detail::safe_point_slow() {
    if (g_in_safe_point) return;
    g_in_safe_point = true;
    if (g_reads_in <= 0) read_time();
    Machine& m = machine();
    take_signal_events(g_events);
    if (g_events.quit_signal && !g_exiting) {
        const int sig = g_events.quit_signal;
        g_events.quit_signal = 0;
        g_in_safe_point = false;
        // An orderly end: exit functions run, the terminal is given back.
        std::exit(128 + sig);
    }
    m.pc.safe_point(g_now);
    present_if_busy(m);
    g_in_safe_point = false;
}

void pump_keys() {
    Machine& m = machine();
    if (m.front && (g_terminal_ready || g_now - g_keys_checked_at >= kKeyCheckNs ||
                    g_now >= m.front->input_deadline_ns())) {
        g_terminal_ready = false;
        g_keys_checked_at = g_now;
        m.front->pump_input(m.keys, g_events, g_now);
    }
    take_signal_events(g_events);
}

// The keyboard check of an idle program: draws what is due, then sleeps until a key, a line
// event, a pending ESC's timeout or the next clock tick when the program watches the clock.
// While bytes fall due a frame at a time, it sleeps from frame to frame: the UART catches up
// back to back, so the line keeps its rate and the program wakes once a frame, not once a byte.
void idle_wait() {
    Machine& m = machine();
    if (!m.front) return;
    const uint64_t delivered = m.pc.delivered();
    const uint64_t activity = g_activity + delivered + m.screen.version();
    // A byte the program takes from its own buffer is no platform call: a pass that took one
    // and showed nothing (0xFF reads as "none") looks idle. Every byte received since the last
    // sleep has had a pass of its own before the next sleep.
    const uint64_t received =
        delivered > g_delivered_at_sleep ? delivered - g_delivered_at_sleep : 0;
    const bool idle = activity == g_activity_at_last_check && ++g_checks_since_sleep > received;
    g_activity_at_last_check = activity;
    if (!idle) {
        g_clock_read = false;
        return;
    }
    read_time();
    const int64_t now = g_now;
    const int64_t next = m.pc.next_event_ns(); // a byte due, a line's timer; not the descriptors
    const bool coming = next - now < kFrameNs;
    int64_t deadline = INT64_MAX;
    if (coming) g_quiet_since = -1;
    if (undrawn(m)) {
        if (now >= g_frame_due_ns || !g_presented_once) {
            present_now(m);
        } else if (!coming) {
            if (g_quiet_since < 0) g_quiet_since = now;
            if (now - g_quiet_since >= kQuietNs) {
                present_now(m);
            } else {
                deadline = std::min(g_quiet_since + kQuietNs, g_frame_due_ns);
            }
        }
    }
    if (pemra_idle_hook && !undrawn(m)) pemra_idle_hook();

    if (coming) {
        int64_t wake = g_frame_due_ns;
        if (g_after_pause) wake = std::min(wake, m.pc.rx_end_ns());
        deadline = std::min(deadline, std::max(next, wake));
    } else {
        deadline = std::min(deadline, next);
    }
    deadline = std::min(deadline, m.front->input_deadline_ns());
    if (g_clock_read) {
        // The next tick boundary after now.
        const int64_t elapsed = now - m.start_ns;
        const int64_t tick = elapsed / 1000 * 182 / 10'000'000;
        const int64_t next_tick = m.start_ns + ((tick + 1) * 10'000'000 + 181) / 182 * 1000;
        deadline = std::min(deadline, next_tick);
    }
    g_clock_read = false;

    std::vector<pollfd> fds;
    fds.push_back({m.front->input_fd(), POLLIN, 0});
    m.pc.add_poll_fds(fds);
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline != INT64_MAX) {
        const int64_t wait = std::max<int64_t>(0, deadline - now);
        ts.tv_sec = wait / 1'000'000'000;
        ts.tv_nsec = wait % 1'000'000'000;
        timeout = &ts;
    }
    // A signal that came since it was last looked for cuts the wait short; one that comes
    // during it ends the wait (the poll unblocks them as it starts).
    sigset_t handled, unblocked;
    sigemptyset(&handled);
    add_handled_signals(handled);
    sigprocmask(SIG_BLOCK, &handled, &unblocked);
    timespec no_wait{};
    const bool signalled = signals_waiting();
    if (signalled) timeout = &no_wait;
    const int ready = ppoll(fds.data(), fds.size(), timeout, &unblocked);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    read_time();
    // Signalled or interrupted: a resize or a resume may want a new picture from pump_input.
    // A poll that saw nothing on the terminal looked at it until now.
    if (signalled || ready < 0 || fds[0].revents) {
        g_terminal_ready = true;
    } else {
        g_keys_checked_at = g_now;
    }
    if (ready >= 0) m.pc.poll_done(fds.data() + 1, fds.size() - 1, g_now);
    g_busy_since = g_now;
    g_checks_since_sleep = 0;
    g_delivered_at_sleep = m.pc.delivered();
}

} // namespace plat
