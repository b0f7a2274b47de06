// The machine's life: booting from the wiring variables, opening the terminal on first use,
// safe points, paced drawing, the break hook, the idle wait, and giving the terminal back.
#include "machine/machine.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
int64_t g_last_present_ns = 0;
constexpr int64_t kFrameNs = 16'000'000; // about 60 frames a second while output flows
constexpr int64_t kBatchNs = 4'000'000;  // longest extra wait for received bytes

// Idle detection: the activity count at the previous keyboard check.
uint64_t g_activity_at_last_check = 0;
int64_t g_last_active_ns = 0;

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
    g_frame_check_at = INT64_MIN;
}

// Also tells the safe points when to look again (g_frame_check_at).
void present_if_due(bool force) {
    Machine& m = machine();
    if (!m.front) {
        g_frame_check_at = INT64_MAX;
        return;
    }
    const int64_t now = g_now;
    if (!force && now - g_last_present_ns < kFrameNs) {
        g_frame_check_at = g_last_present_ns + kFrameNs;
        return;
    }
    const Screen& s = m.screen;
    if (s.version() == g_presented_version && s.cursor_col() == g_presented_col &&
        s.cursor_row() == g_presented_row && m.display.hz_mode() == g_presented_hz) {
        g_frame_check_at = now + kFrameRecheckNs;
        return;
    }
    g_frame_check_at = now + kFrameNs;
    m.front->present(s, m.display);
    g_presented_version = s.version();
    g_presented_col = s.cursor_col();
    g_presented_row = s.cursor_row();
    g_presented_hz = m.display.hz_mode();
    g_last_present_ns = now;
}

[[noreturn]] void end_now(int status) {
    Machine& m = machine();
    if (m.front) {
        present_if_due(true);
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
    present_if_due(false);
    g_in_safe_point = false;
}

void pump_keys() {
    Machine& m = machine();
    if (m.front) m.front->pump_input(m.keys, g_events, g_now);
    take_signal_events(g_events);
}

// The keyboard check of an idle program: sleep until a key, a line event, a byte falling due,
// a pending ESC's timeout, or the next clock tick when the program watches the clock.
void idle_wait() {
    Machine& m = machine();
    if (!m.front) return;
    const uint64_t activity = g_activity + m.pc.delivered() + m.screen.version();
    const bool idle = activity == g_activity_at_last_check;
    g_activity_at_last_check = activity;
    if (!idle) {
        g_last_active_ns = g_now;
        g_clock_read = false;
        return;
    }
    read_time();
    const int64_t now = g_now;
    present_if_due(true);
    if (pemra_idle_hook) pemra_idle_hook();

    // Received bytes falling due are taken in batches: the UART catches up back to back, so a
    // short extra sleep costs no rate and saves a wake-up per byte.
    int64_t deadline = m.pc.next_event_ns();
    if (deadline != INT64_MAX) deadline = std::max(deadline, now + kBatchNs);
    deadline = std::min(deadline, m.front->input_deadline_ns());
    if (g_clock_read) {
        // The next tick boundary after now.
        const int64_t elapsed = now - m.start_ns;
        const int64_t tick = elapsed / 1000 * 182 / 10'000'000;
        const int64_t next = m.start_ns + ((tick + 1) * 10'000'000 + 181) / 182 * 1000;
        deadline = std::min(deadline, next);
    }
    // Shortly after activity, wake often: bytes may wait in the program's own buffer.
    if (now - g_last_active_ns < 50'000'000) deadline = std::min(deadline, now + kBatchNs);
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
    ppoll(fds.data(), fds.size(), timeout, nullptr);
    read_time();
}

} // namespace plat
