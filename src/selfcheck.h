// Self-checks of the client modules that tests and fuzzers read: the parser's word and number
// fields as they stand when a line is done, and points off the board refused by the move display.
#pragma once

#include <cstdint>

namespace pemra {

// The fields into which LineParse reads one line's words and numbers.
struct LineFields {
    char keystr[20];
    char str[10];
    char redname[20];
    char blackname[20];
    char none[3];
    char node[6];
    int16_t game_num, move_num, increment, redrating, blackrating;
};

// True when every text field holds a word (no blanks) ending in a NUL inside its own size.
bool LineFieldsSound(const LineFields& fields);

// Called, when set, with the fields of every line just before LineParse returns.
extern void (*line_fields_probe)(const LineFields& fields);

// How many times movepiece or AddBkColorAt was handed a point off the board (and refused it).
extern uint32_t offboard_points;

} // namespace pemra
