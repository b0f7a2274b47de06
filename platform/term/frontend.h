// The user's real terminal as the machine uses it: keys in as PC key codes, the screen's cells
// out as glyphs and colours, and the terminal's modes always given back.
#pragma once

#include <signal.h>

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

    // Draws the screen's changes since the last call (a full repaint after a resize or resume).
    // After a resize or resume pump_input() repaints by itself from the screen and display
    // last presented, so those must outlive the front end.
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

// Opens the controlling terminal (raw mode, signal handlers). nullptr with a message on error.
std::unique_ptr<Frontend> open_terminal(std::string& error);

// Signal-side state for the machine: signals noted since the last call.
void take_signal_events(TermEvents& events);

// For a wait that must not sleep through a signal: the signals the front end handles (to be
// blocked while checking, and unblocked by the wait itself), and whether one of them came and
// is still to be taken (a break, a quit, a resize, a resume).
void add_handled_signals(sigset_t& set);
bool signals_waiting();

// Run by the crash handlers (and a sanitizer's report) before the terminal is given back:
// async-signal-safe work of the machine's own, such as the serial devices' modes.
void set_crash_hook(void (*hook)());

} // namespace plat
