// Terminfo entries the renderer's tests and fuzz target add to the system's: terminals that
// differ from xterm-256color or linux in one flag or capability, compiled once a process.
#pragma once

#include <string_view>

namespace vt {

// Compiles the entries into a private folder (once a process) and names it in TERMINFO,
// searched before the system's database: xterm-256color-noxenl and linux-noxenl wrap at once after
// the last column, xterm-256color-nocsr has no scroll margins. false when they could not be made.
bool add_test_terminals();

// Whether the cursor of an entry the tests use waits past the last column (xenl).
bool waits_to_wrap(std::string_view term);

} // namespace vt
