// The built-in opponent as the server sees it: asked for a move, it answers later, without ever
// holding up the event loop; the loop polls its descriptor, if it has one.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board.h"

namespace xq {

struct MoveRequest {
    int game = 0;
    int ply = 0;             // moves played so far; the answer is move ply + 1
    Position start;          // the game's first position
    std::vector<Move> moves; // the moves played from it
    Position position;       // the position now
    int64_t think_ms = 0;    // how long the opponent may think
};

struct MoveReply {
    int game = 0;
    int ply = 0;
    std::optional<Move> move; // none when the opponent found no move or failed
};

class Opponent {
  public:
    virtual ~Opponent() = default;
    virtual void request(const MoveRequest& r, int64_t now) = 0;
    // The game has ended: its question no longer needs an answer.
    virtual void cancel(int game) = 0;
    virtual std::vector<MoveReply> take_replies() = 0;
    virtual bool has_replies() const = 0;
    // For the event loop: the descriptor to poll (-1 for none), the events wanted, what to do
    // when it is ready, and the time by which tick() must be called at the latest.
    virtual int fd() const { return -1; }
    virtual short events() const { return 0; }
    virtual void on_io(short /*revents*/, int64_t /*now*/) {}
    virtual void tick(int64_t /*now*/) {}
    virtual int64_t deadline() const { return INT64_MAX; }
    // A few words for the log: which opponent this is.
    virtual std::string describe() const = 0;
};

} // namespace xq
