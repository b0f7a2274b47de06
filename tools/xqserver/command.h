// The command parser: one line a user typed, read as one of the server's commands or as a move.
#pragma once

#include <string>
#include <string_view>

#include "board.h"

namespace xq {

enum class Cmd {
    EMPTY,   // nothing but blanks
    MOVE,    // move
    HELP,    // help
    WHO,     // who
    GAMES,   // games
    PLAY,    // play: a game against the built-in opponent
    MATCH,   // match HANDLE: offer a game
    ACCEPT,  // accept [HANDLE]: take an offer
    OBSERVE, // observe N, ob N: start or stop observing
    RESIGN,  // resign
    SAY,     // say TEXT
    QUIT,    // quit
    SET,     // set NAME VALUE
    PASSWD,  // passwd: change one's password
    HISTORY, // history [HANDLE]: the last finished games
    PGN,     // pgn ID: a stored game as PGN
    EXAMINE, // examine ID: review a stored game
    NEXT,    // next [K]: the review's next K moves
    DONE,    // done: end the review
    UNKNOWN, // not a command: arg holds the word
    USAGE,   // a command with missing or bad arguments: arg holds its usage
};

struct Command {
    Cmd cmd = Cmd::EMPTY;
    Move move{};     // MOVE
    std::string arg; // MATCH/ACCEPT/HISTORY handle, SAY text, SET "name value", UNKNOWN word,
                     // USAGE text
    int number = 0;  // OBSERVE game number, PGN/EXAMINE stored game id, NEXT count
};

// Longest handle; handles are letters and digits only, so none can look like a line keyword.
constexpr size_t MAX_HANDLE = 10;
bool valid_handle(std::string_view handle);

Command parse_command(std::string_view line);

} // namespace xq
