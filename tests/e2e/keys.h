// What a terminal of the xterm family sends for the keys the tests press.
#pragma once

#include <string>

namespace e2e::key {

inline const std::string kEsc = "\x1b"; // alone: the program waits a moment before taking it
inline const std::string kTab = "\t";
inline const std::string kEnter = "\r";
inline const std::string kSpace = " ";
inline const std::string kBackspace = "\x7f";
inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string kRight = "\x1b[C";
inline const std::string kLeft = "\x1b[D";
inline const std::string kHome = "\x1b[H";
inline const std::string kEnd = "\x1b[F";
inline const std::string kPgUp = "\x1b[5~";
inline const std::string kPgDn = "\x1b[6~";
inline const std::string kInsert = "\x1b[2~";
inline const std::string kDelete = "\x1b[3~";
inline const std::string kKeypad5 = "\x1b[E";
inline const std::string kF1 = "\x1bOP";
inline const std::string kF2 = "\x1bOQ";
inline const std::string kF3 = "\x1bOR";
inline const std::string kF5 = "\x1b[15~";

// Alt with a letter: ESC and the letter in one write.
inline std::string alt(char c) {
    return std::string("\x1b") + c;
}
// Ctrl with a letter: its control code.
inline std::string ctrl(char c) {
    return std::string(1, static_cast<char>(c & 0x1F));
}

inline const std::string kAltX = alt('x');
inline const std::string kCtrlC = ctrl('c');

} // namespace e2e::key
