// The wired lines' states as the terminal title shows them: the machine hands the front end
// each port's wiring text and state, never anything that came over a line.
#pragma once

#include <string>

#include "machine/machine.h"

namespace plat {

// The wiring text a port was given at boot.
void note_wiring(int com, const std::string& text);
// Hands the front end the ports' states when one changed since they were last handed.
void hand_line_states(Machine& m);
// For tests: forget the wirings and what was handed.
void reset_line_states();

} // namespace plat
