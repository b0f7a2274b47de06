// The machine's life: booting from the wiring variables, opening the terminal on first use,
// safe points, paced drawing, the break hook, the idle wait, and giving the terminal back.
#include "machine/machine.h"

#include <fcntl.h>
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

#include "machine/capture_tap.h"
#include "machine/internal.h"
#include "machine/line_states.h"
#include "machine/shared_lines.h"
#include "machine/stdio_screen.h"
#include "machine/ticks.h"

// Test builds link a definition that may crash the program on purpose at an idle moment, to
// see the terminal given back; the product links none, and the call is skipped.
extern "C" void pemra_idle_hook() __attribute__((weak));

namespace plat {

namespace detail {
Machine g_machine;
SignalNotes g_signals;
} // namespace detail

using detail::g_machine;

namespace {

// A burst that came on a quiet line is drawn once this many character times have passed with
// nothing more received, and never sooner than kMinQuietNs (the far end's writes of one burst
// may come a little apart).
constexpr int64_t kQuietChars = 4;
constexpr int64_t kMinQuietNs = 300'000;

void give_back_at_exit() {
    give_back_all_device_modes();
    Machine& m = g_machine;
    if (!m.front) return;
    m.life.exiting = true;
    m.front->present(m.screen, m.display);
    m.front->give_back();
}

} // namespace

void detail::boot() {
    Machine& m = g_machine;
    m.life.booted = true;
    read_time();
    m.time.start_ns = m.time.now;
    open_capture_from_env(m.time.start_ns);
    for (int com = 1; com <= 2; ++com) {
        const std::string name = "PEMRA_COM" + std::to_string(com);
        const char* wiring = std::getenv(name.c_str());
        if (!wiring || !*wiring) {
            refuse_share_unwired(com);
            continue;
        }
        std::string error;
        auto line = open_line(wiring, error, com);
        if (!line) {
            fprintf(stderr, "pemra: %s: %s\n", name.c_str(), error.c_str());
            std::exit(1);
        }
        note_wiring(com, wiring);
        // The socket's programs send through the capture, so what they send is recorded.
        m.pc.wire(com, share_from_env(capture_tap(std::move(line), com), com));
    }
    // Serial devices get their modes back on every way out, also before the terminal opens.
    std::atexit(give_back_all_device_modes);
    set_crash_hook(give_back_all_device_modes);
}

int64_t now_ns() {
    if (g_machine.time.test) return g_machine.time.test_now;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void read_time() {
    g_machine.time.now = now_ns();
    g_machine.time.reads_in = MachineTime::kSafePointsPerRead;
}

void reset_headless(bool display_loaded) {
    Machine& m = g_machine;
    m.front.reset();
    m.screen.reset();
    m.display.reset(display_loaded);
    m.pc.reset();
    m.keys.clear();
    m.break_handler = nullptr;
    m.idle_poll = nullptr;
    m.steady_poll.reset();
    m.time = {};
    m.time.test = true;
    m.life = {};
    m.life.booted = true;
    m.life.headless = true;
    m.life.terminal_settled = true;
    m.frames = {};
    m.idle = {};
    m.line_start = {};
    m.status = {};
    reset_line_states();
    read_time();
}

void set_test_time(int64_t ns) {
    g_machine.time.test = true;
    g_machine.time.test_now = ns;
    read_time();
}

void advance_test_time(int64_t ns) {
    g_machine.time.test = true;
    g_machine.time.test_now += ns;
    read_time();
}

void use_real_time() {
    g_machine.time.test = false;
    read_time();
}

void detail::open_terminal_now() {
    Machine& m = machine();
    m.life.terminal_settled = true;
    if (m.life.headless || m.front || m.life.exiting) return;
    // Made once, before the handlers are installed; it lasts as long as the program.
    if (detail::g_signals.wake_fd < 0) {
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
            m.life.wake_fd = ends[0];
            detail::g_signals.wake_fd = ends[1];
        }
    }
    std::string error;
    m.front = open_terminal(detail::g_signals, now_ns, error);
    if (!m.front) {
        fprintf(stderr, "pemra: %s\n", error.c_str());
        std::exit(1);
    }
    m.display.reset(m.front->shows_pairs());
    route_stdio_to_screen(m.front->input_fd());
    // Both last as long as the program: the idle wait keeps them in its epoll set.
    m.steady_poll.keep(m.front->input_fd());
    m.steady_poll.keep(m.life.wake_fd);
    std::atexit(give_back_at_exit);
    m.frames.opened(m.time.now);
}

namespace {

bool undrawn(const Machine& m) {
    return m.frames.undrawn(m.screen, m.display);
}

void present_now(Machine& m, const Screen& s) {
    m.front->present(s, m.display);
    m.frames.shown(s, m.display, m.time.now);
}

void present_now(Machine& m) {
    present_now(m, m.screen);
}

} // namespace

void detail::keep_line_start() {
    Machine& m = machine();
    m.line_start.screen = m.screen;
    m.line_start.at = m.time.now;
    m.line_start.kept = true;
}

[[noreturn]] void end_now(int status) {
    give_back_all_device_modes();
    Machine& m = machine();
    if (m.front) {
        if (undrawn(m)) present_now(m);
        m.front->give_back();
    }
    flush_capture();
    remove_shared_sockets();
    _exit(status);
}

void detail::take_break() {
    Machine& m = machine();
    m.life.events.brk = false;
    if (!m.break_handler) end_now(0);
    if (m.break_handler() == 0) end_now(0);
}

namespace {

int idle_poll(Machine& m, pollfd* fds, nfds_t count, const timespec* timeout,
              const sigset_t* mask) {
    if (m.idle_poll) return m.idle_poll(fds, count, timeout, mask);
    return m.steady_poll.poll(fds, count, timeout, mask);
}

// Sleeps in the machine's wait (idle_poll) on nothing but the clock until now_ns() reaches
// deadline; a signal's handler runs meanwhile and the sleep goes on.
void sleep_until(Machine& m, int64_t deadline) {
    for (int64_t now = now_ns(); now < deadline; now = now_ns()) {
        const int64_t wait = deadline - now;
        const timespec ts{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
        idle_poll(m, nullptr, 0, &ts, nullptr);
    }
}

// The real time fruitless status reads owe (the UART reports it), slept off: a driver's bounded
// wait lasts as long as on the PC. What follows the last sleep of its run at once is paid from
// where that one ended, so that the sleeps' lateness does not add up; a new run from now.
void pay_status_wait(Machine& m) {
    const StatusWait owed = m.pc.take_status_wait();
    StatusPay& pay = m.status;
    const int64_t now = now_ns();
    const int64_t from =
        !owed.new_run && now - pay.paid_until < StatusWait::kJoinNs ? pay.paid_until : now;
    pay.paid_until = from + owed.ns;
    if (m.time.test) {
        pay.slept_ns += pay.paid_until - std::max(now, from);
        return;
    }
    sleep_until(m, pay.paid_until);
    read_time();
}

} // namespace

void detail::safe_point_slow() {
    Machine& m = machine();
    if (m.life.in_safe_point) return;
    m.life.in_safe_point = true;
    // The time is read every so many safe points; fruitless status reads' real time is paid
    // then (a run of them is many safe points), and costs the other safe points nothing.
    if (m.time.reads_in <= 0) {
        read_time();
        if (m.pc.status_wait_owed()) [[unlikely]]
            pay_status_wait(m);
    }
    detail::g_signals.take(m.life.events);
    if (m.life.events.quit_signal && !m.life.exiting) {
        const int sig = m.life.events.quit_signal;
        m.life.events.quit_signal = 0;
        m.life.in_safe_point = false;
        // An orderly end: exit functions run, the terminal is given back.
        std::exit(128 + sig);
    }
    // The handlers' port accesses are safe points too, nested in this one, where nothing can be
    // done: they do not count towards the next time read (each would come here only to leave).
    const int reads_in = m.time.reads_in;
    m.time.reads_in = INT_MAX;
    m.pc.safe_point(m.time.now);
    m.time.reads_in = reads_in;
    // At a safe point: a frame for a program that has been busy for a frame's time.
    if (!m.front) {
        m.frames.no_terminal();
    } else if (m.frames.busy_frame_due(undrawn(m), m.time.now)) {
        present_now(m);
    }
    m.life.in_safe_point = false;
}

void detail::pump_terminal_keys() {
    Machine& m = g_machine;
    MachineLife& life = m.life;
    const int64_t now = m.time.now;
    life.terminal_ready = false;
    life.keys_checked_at = now;
    m.front->pump_input(m.keys, life.events, now);
    life.input_deadline = m.front->input_deadline_ns();
    // A full keyboard buffer refuses the keys beyond it with a bell, as the BIOS did; an
    // extended key goes whole or not at all (a 0 is always the first of its two codes).
    if (m.keys.size() > Machine::kTypeAhead) {
        const size_t keep = Machine::kTypeAhead - (m.keys[Machine::kTypeAhead - 1] == 0);
        m.keys.resize(keep);
        m.screen.ring();
    }
}

namespace {

// What an idle keyboard check decided: sleep until `deadline` (INT64_MAX: until a descriptor or
// a signal wakes it); tick_due is the part of it that is a wake-up for the clock.
struct IdlePlan {
    int64_t deadline = INT64_MAX;
    int64_t tick_due = INT64_MAX;
};

// Draws what is due, and decides until when to sleep: a key, a line event, a pending ESC's
// timeout, or the clock's wake-up when the program watches the clock. While bytes fall due a
// frame at a time, it sleeps from frame to frame: the UART catches up back to back, so the
// line keeps its rate and the program wakes once a frame, not once a byte.
IdlePlan decide_idle(Machine& m, int64_t now) {
    IdlePlan plan;
    m.idle.before_wait(m.pc.delivered(), m.screen.version(), !m.keys.empty());
    const int64_t next = m.pc.next_event_ns(); // a byte due, a line's timer; not the descriptors
    const bool coming = next - now < FramePacing::kFrameNs;
    FramePacing::Incoming in;
    in.coming = coming;
    in.mid_line = m.screen.cursor_col() != m.screen.win_left();
    in.rx_end = m.pc.rx_end_ns();
    in.last_rx = m.pc.rx_last_ns();
    const LineStart& ls = m.line_start;
    in.line_start = ls.kept && now - ls.at <= FramePacing::kLineStartAgeNs &&
                    ls.screen.version() != m.frames.shown_version() &&
                    ls.screen.win_left() == m.screen.win_left() &&
                    ls.screen.win_top() == m.screen.win_top();
    // A burst on a quiet line has ended once a few characters' time has passed without more.
    in.quiet_ns = std::max(kMinQuietNs, kQuietChars * m.pc.slowest_char_ns());
    const FramePacing::Due frame = m.frames.at_idle(undrawn(m), in, now);
    if (frame.now) present_now(m, frame.line_start ? m.line_start.screen : m.screen);
    plan.deadline = frame.deadline;
    if (pemra_idle_hook && !undrawn(m)) pemra_idle_hook();

    plan.deadline = std::min(plan.deadline, coming ? std::max(next, m.frames.beat_wake()) : next);
    plan.deadline = std::min(plan.deadline, m.front->input_deadline_ns());
    if (m.idle.take_clock_read()) {
        const int64_t tick = m.idle.wake_tick(tick_at(now - m.time.start_ns) + 1);
        plan.tick_due = m.time.start_ns + tick_start_ns(tick);
        plan.deadline = std::min(plan.deadline, plan.tick_due);
    }
    return plan;
}

// What the wait saw.
struct WaitOutcome {
    int ready = 0;          // the poll's result
    bool signalled = false; // a handled signal was waiting: no sleep at all
};

// Sleeps until the deadline, a descriptor of the terminal or a line, or a handled signal. A
// signal that came since it was last looked for cuts the wait short; one that comes during it
// ends the wait: its handler writes to the wake pipe, which fds holds last, or, with no pipe,
// the poll unblocks the signals as it starts.
WaitOutcome wait_idle(Machine& m, int64_t now, int64_t deadline, std::vector<pollfd>& fds) {
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline != INT64_MAX) {
        const int64_t wait = std::max<int64_t>(0, deadline - now);
        ts.tv_sec = wait / 1'000'000'000;
        ts.tv_nsec = wait % 1'000'000'000;
        timeout = &ts;
    }
    if (m.life.wake_fd >= 0) {
        WaitOutcome woken;
        timespec no_wait{};
        woken.signalled = detail::g_signals.waiting();
        if (woken.signalled) timeout = &no_wait;
        woken.ready = idle_poll(m, fds.data(), fds.size(), timeout, nullptr);
        if (woken.ready > 0 && fds.back().revents) {
            woken.signalled = true; // a handler ran since the notes were looked at
            char drain[64];
            while (::read(m.life.wake_fd, drain, sizeof drain) > 0) {
            }
        }
        return woken;
    }
    sigset_t handled, unblocked;
    sigemptyset(&handled);
    SignalNotes::add_handled(handled);
    sigprocmask(SIG_BLOCK, &handled, &unblocked);
    WaitOutcome woken;
    timespec no_wait{};
    woken.signalled = detail::g_signals.waiting();
    if (woken.signalled) timeout = &no_wait;
    woken.ready = idle_poll(m, fds.data(), fds.size(), timeout, &unblocked);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    return woken;
}

} // namespace

// The keyboard check of an idle program: draws what is due, then sleeps until something
// happens (decide_idle), and hands what the poll saw to the terminal's reader and the lines.
bool detail::idle_wait_now() {
    Machine& m = g_machine;
    if (!m.idle.check(m.pc.delivered(), m.screen.version())) return false;
    read_time();
    hand_line_states(m);
    const IdlePlan plan = decide_idle(m, m.time.now);

    std::vector<pollfd>& fds = m.poll_fds; // kept: no allocation a wait
    fds.clear();
    const bool output_waiting = m.front->output_waiting();
    fds.push_back({m.front->input_fd(), short(output_waiting ? POLLIN | POLLOUT : POLLIN), 0});
    m.pc.add_poll_fds(fds);
    const size_t line_fds = fds.size() - 1;
    if (m.life.wake_fd >= 0) fds.push_back({m.life.wake_fd, POLLIN, 0});
    const WaitOutcome woken = wait_idle(m, m.time.now, plan.deadline, fds);
    read_time();
    const int64_t now = m.time.now;
    // A terminal that hung up without the signal (its reads give nothing, its poll reports the
    // hangup at once) ends the program as the signal would, rather than waking it for ever.
    if (woken.ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
        !m.life.events.quit_signal)
        m.life.events.quit_signal = SIGHUP;
    if (woken.ready > 0 && (fds[0].revents & POLLOUT)) m.front->output_ready();
    // Signalled or interrupted: a resize or a resume may want a new picture from pump_input.
    // A poll that saw input or a hangup on the terminal: it is read at the next look.
    if (woken.signalled || woken.ready < 0 || (fds[0].revents & ~POLLOUT)) {
        m.life.terminal_ready = true;
    } else {
        m.life.keys_checked_at = now;
    }
    if (woken.ready >= 0) m.pc.poll_done(fds.data() + 1, line_fds, now);
    m.frames.slept(now);
    m.idle.slept(m.pc.delivered(), m.screen.version(), tick_at(now - m.time.start_ns),
                 woken.ready == 0 && !woken.signalled && plan.tick_due != INT64_MAX &&
                     plan.deadline == plan.tick_due);
    return true;
}

} // namespace plat
