// The crowd that loads the game server: players against the built-in opponent, pairs playing
// each other, observers, players that vanish in mid-game and come back, flooders, and a probe
// that times the server's answers, driven by epoll loops (one a thread for each few thousand,
// both of a pair in one) for a bounded time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stress {

struct CrowdOptions {
    int port = 0;
    int computer_players = 60;     // each plays the built-in opponent, game after game
    int pairs = 40;                // two clients playing each other
    int observers = 56;            // list games, observe, stop observing, ask who is on
    bool flooders = true;          // three: commands read, commands never read, an endless line
    int64_t flood_bytes_per_s = 0; // each flooder's most a second (0: as fast as it is taken)
    int vanish_every = 3;          // every third player vanishes after a few moves, and returns
    int think_ms = 60;             // a player's time for a move, drawn from 0 to this
    int resign_plies = 400;        // a player resigns a game that has gone on this long
    int observe_min_ms = 300;      // an observer acts again after this long,
    int observe_max_ms = 1200;     // at most this
    int probe_every_ms = 250;      // the probe asks who is on this often
    // Every guest_every-th member logs in as a guest (0: none); the others log in with a
    // password, registering their handle the first time.
    int guest_every = 0;
    // Everyone logs in and then does nothing; only the probe goes on asking who is on.
    bool idle = false;
    uint64_t seed = 1;
    // Put before every handle, so that crowds on servers sharing one store stay apart.
    std::string prefix;
};

// A crowd of n at a person's pace, in the proportions of the scale runs: three in ten against
// the built-in opponent, two in five in pairs, the rest observers, a guest in four.
CrowdOptions person_paced_crowd(int n, int port);

struct CrowdFigures {
    int clients_at_once = 0;   // the most connections open at one time (each thread's, summed)
    int login_ms = 0;          // from the first connection to the last of them logged in
    uint64_t first_logins = 0; // logins in that time (each member once)
    uint64_t logins = 0;
    uint64_t games_started = 0;
    uint64_t games_ended = 0;
    uint64_t moves = 0;     // moves the crowd's players made and saw reported back
    uint64_t observed = 0;  // move reports observers received for games they observe
    uint64_t vanished = 0;  // players that left in mid-game (close, reset, half a line)
    uint64_t forfeits = 0;  // games that ended because a player vanished
    uint64_t resigned = 0;  // games a player resigned because they went on too long
    uint64_t cut_off = 0;   // times the server closed the flooder that never reads
    uint64_t lines_in = 0;  // lines the crowd received
    uint64_t bytes_in = 0;  // bytes received, flooders included
    uint64_t bytes_out = 0; // bytes sent, flooders included
    uint64_t flood_bytes = 0;
    int move_latency_max_ms = 0; // a move sent to its report received
    int move_latency_p99_ms = 0;
    int probe_latency_max_ms = 0; // "who" sent to its answer received
    uint64_t probe_answers = 0;
    int players_online_max = 0; // as the server's "who" counted them
    int games_at_once_max = 0;  // as the server's "games" counted them
    int longest_game_plies = 0; // the longest game in progress an observer was told of
};

class Crowd {
  public:
    explicit Crowd(const CrowdOptions& options);
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connects everyone and runs until every client has logged in (at most timeout_ms); the
    // players start their games meanwhile.
    bool log_in_all(int timeout_ms);
    // Runs the crowd for that long, vanishing and flooding included.
    void run_for(int ms);
    // Stops every behaviour and closes every connection.
    void leave();

    const CrowdFigures& figures();
    // What went wrong for the well-behaved clients: closed by the server, answers that do
    // not fit (a move refused, an unknown line), a probe left waiting.
    const std::vector<std::string>& problems() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace stress
