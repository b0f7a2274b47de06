// The borrowed terminal's modes and locale: what raw mode changes, and whether the user's
// locale is UTF-8. The session itself is reached through open_terminal() (frontend.h).
#pragma once

#include <termios.h>

namespace plat::term {

// The modes the program runs in, from the user's: no echo, no line editing, no signals from
// keys (Ctrl-C arrives as a byte), no flow control (Ctrl-S and Ctrl-Q are keys), no CR to LF
// translation, 8-bit bytes, reads that return at once. Output processing stays as it was.
termios raw_modes(const termios& user);

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its character set. The
// process's own locale is left as it was.
bool locale_is_utf8();

} // namespace plat::term
