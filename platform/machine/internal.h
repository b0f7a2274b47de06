// What the DOS API functions need of the machine's life: terminal on first use, safe points,
// the break check, the idle wait, activity and clock-read notes.
#pragma once

namespace plat {

void ensure_terminal();
void check_break();
void pump_keys();
void idle_wait();
void note_activity();
void note_clock_read();
void present_if_due(bool force);

} // namespace plat
