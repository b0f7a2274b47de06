// The user's real terminal as the machine uses it: keys in as PC key codes, the screen's cells
// out as glyphs and colours, and the terminal's modes always given back.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "screen/screen.h"
#include "term/title.h"

namespace plat {

// Events the terminal side reports to the machine; set from signal handlers too.
struct TermEvents {
    bool brk = false;    // Ctrl-C typed or SIGINT
    int quit_signal = 0; // SIGTERM, SIGHUP, SIGQUIT: end in an orderly way
};

class Frontend {
  public:
    virtual ~Frontend() = default;

    // Reads what the terminal sent, without blocking, and appends PC key codes to keys (an
    // extended key as 0 then its scan code). A pending lone ESC is released once its timeout
    // has passed at now_ns.
    virtual void pump_input(std::deque<uint8_t>& keys, TermEvents& events, int64_t now_ns) = 0;
    virtual int input_fd() const = 0;
    // When a pending ESC must be released, INT64_MAX when none is pending.
    virtual int64_t input_deadline_ns() const = 0;

    // Draws the screen's changes since the last call (a full repaint after a resize or resume)
    // and keeps a copy of the frame: the repaint after a resize or a resume (in pump_input())
    // and a frame owed while output waited draw that copy, whatever became of the screen.
    virtual void present(const Screen& screen, const Display& display) = 0;
    // Output the terminal has not taken yet waits (or a frame is owed until it has): the idle
    // wait then also waits for the terminal to be writable, and calls output_ready() when it is.
    virtual bool output_waiting() const { return false; }
    virtual void output_ready() {}
    // Gives the terminal back: modes restored, attributes reset, cursor after the last output.
    // Idempotent.
    virtual void give_back() = 0;
    // True when the terminal can show the display system's pairs (in a UTF-8 locale, or in the
    // Latin drawing); else the display system is not loaded.
    virtual bool shows_pairs() const = 0;
    // The wired ports and their states, for the terminal's title; given again when one changes.
    virtual void show_lines(const std::vector<PortState>& /*ports*/) {}
};

// What the front end's signal handlers note, kept by the machine beside its wait: the wait must
// not sleep through one (waiting()), and the safe points take the break and the quit (take()).
// The resize and the resume are the front end's to take, when it draws.
struct SignalNotes {
    volatile sig_atomic_t brk = 0;     // SIGINT
    volatile sig_atomic_t quit = 0;    // the quit signal's number
    volatile sig_atomic_t winch = 0;   // the terminal's size changed
    volatile sig_atomic_t resumed = 0; // continued after a stop: the terminal's contents are lost
    // A non-blocking pipe's write end that the wait polls (-1 for none): a handler writes a
    // byte to it after its note, so that a wait that began just after it looked at the notes
    // ends at once, with no signal mask changed around each wait.
    int wake_fd = -1;

    bool waiting() const { return brk || quit || winch || resumed; }
    // From a handler, after its note: async-signal-safe, errno kept.
    void wake() const {
        if (wake_fd < 0) return;
        const int saved = errno;
        const ssize_t r = ::write(wake_fd, "", 1); // a full pipe is awake already
        (void)r;
        errno = saved;
    }
    void take(TermEvents& events) {
        if (brk) {
            brk = 0;
            events.brk = true;
        }
        if (const int q = quit) {
            quit = 0;
            events.quit_signal = q;
        }
    }
    // The signals noted here, for a wait to block while it checks waiting() and to unblock
    // only as it sleeps.
    static void add_handled(sigset_t& set) {
        for (int sig : {SIGINT, SIGWINCH, SIGTERM, SIGHUP, SIGQUIT, SIGCONT})
            sigaddset(&set, sig);
    }
};

// The machine's clock (monotonic nanoseconds, or a test's), handed to the front end so that it
// reads no clock of its own.
using Clock = int64_t (*)();

// Opens the controlling terminal (raw mode, signal handlers noting into notes, which must
// outlive the program), timing its output on clock. nullptr with a message on error.
std::unique_ptr<Frontend> open_terminal(SignalNotes& notes, Clock clock, std::string& error);

// Run by the crash handlers (and a sanitizer's report) before the terminal is given back:
// async-signal-safe work of the machine's own, such as the serial devices' modes.
void set_crash_hook(void (*hook)());

} // namespace plat
