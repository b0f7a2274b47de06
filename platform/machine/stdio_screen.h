// Standard output and standard error shown on the screen, as DOS shows them, while they are
// the same terminal as the console; redirected, they stay with their files.
#pragma once

namespace plat {

// Routes stdout and stderr through the screen's teletype when they are the terminal tty_fd.
void route_stdio_to_screen(int tty_fd);

} // namespace plat
