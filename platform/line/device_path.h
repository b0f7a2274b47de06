// What a device wiring's path names, checked before it is opened: a character device (through
// any symbolic links) that is not the program's own terminal.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// True when a path that exists names something a serial line can be opened on; a path that
// does not exist (yet) passes too, its line waits for it. Otherwise a message naming what the
// path is (a directory, a regular file, a FIFO, the program's own terminal).
bool check_device_path(const std::string& path, std::string& error);

// True when the character device rdev is the controlling terminal of this process (or
// /dev/tty, which always is) or the terminal on its standard input, output or error.
bool is_own_terminal(dev_t rdev);

} // namespace plat
