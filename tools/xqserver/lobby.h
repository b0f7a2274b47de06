// The server's sessions and games, free of sockets: users log in, offer, accept and play games,
// observe and talk; the lobby keeps the games' clocks and asks the built-in opponent for its
// moves. Everything it says goes through a Sink, addressed by client id.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "clock.h"
#include "command.h"
#include "game.h"
#include "opponent.h"
#include "protocol.h"
#include "rating.h"

namespace xq {

using ClientId = uint64_t; // 0 is never a client: it stands for the built-in opponent

class Sink {
  public:
    virtual ~Sink() = default;
    virtual void send(ClientId id, std::string_view text) = 0;
    // Send what is queued, then close the connection. The lobby has already forgotten it.
    virtual void close(ClientId id) = 0;
};

struct LobbyOptions {
    int minutes = 15;
    int increment_s = 0;
    std::string computer_name = "Computer";
    int computer_rating = DEFAULT_RATING;
    int64_t think_ms = 300; // the most the built-in opponent thinks over a move
    // Games begin here (tests set up endgames); empty for the usual start.
    std::string start_fen;
};

class Lobby {
  public:
    Lobby(LobbyOptions options, TimeSource& time, Opponent& opponent, Sink& sink);

    void connect(ClientId id);
    void line(ClientId id, std::string_view text);
    void line_too_long(ClientId id);
    // The connection is gone: a game in progress is lost by abandonment.
    void disconnect(ClientId id);
    // Flags that fell, the opponent's answers.
    void tick();
    // The time by which tick() must run again at the latest (INT64_MAX: nothing is due).
    int64_t next_deadline() const;

    size_t user_count() const { return users_.size(); }
    size_t game_count() const { return games_.size(); }

  private:
    struct User {
        ClientId id = 0;
        std::string handle;
        bool logged_in = false;
        int game = 0;
        std::set<int> observing;
        int last_observed = 0; // the game observed most recently
        std::string offer_to;  // lower-case handle of the user offered a game
        uint64_t offer_seq = 0;
    };
    struct Seat {
        ClientId id = 0; // 0: the built-in opponent
        std::string handle;
    };
    struct GameRec {
        int number = 0;
        Game game;
        GameClock clock;
        Seat seat[2];
        GameHeader header;
        std::set<ClientId> observers;
        bool computer_thinking = false;
    };

    void say(ClientId id, std::string_view text) { sink_.send(id, text); }
    void login(User& u, std::string_view text);
    void command(User& u, const Command& c);
    void help(User& u);
    void who(User& u);
    void list_games(User& u);
    void play(User& u);
    void match(User& u, const std::string& handle);
    void accept(User& u, const std::string& handle);
    void observe(User& u, int number);
    void resync(User& u);
    void talk(User& u, const std::string& text);
    void move(User& u, Move m);
    void quit(User& u);

    User* find_handle(std::string_view handle);
    int rating(const std::string& handle) const;
    void set_rating(const std::string& handle, int r);
    int new_game_number() const;
    void start_game(ClientId red, ClientId black);
    // Plays a legal move for the side to move and reports it; ends the game on mate.
    void apply_move(GameRec& g, Move m);
    void ask_computer(GameRec& g);
    void end_game(int number, Side loser, const std::string& how);
    // Sends to both players and every observer of a game.
    void broadcast(const GameRec& g, std::string_view text);
    void leave(User& u, const char* how);

    LobbyOptions opt_;
    TimeSource& time_;
    Opponent& opponent_;
    Sink& sink_;
    std::unordered_map<ClientId, User> users_;
    std::unordered_map<std::string, ClientId> handles_; // lower-case handle -> logged-in user
    std::unordered_map<std::string, int> ratings_;      // lower-case handle -> rating
    std::map<int, GameRec> games_;
    uint64_t offer_seq_ = 0;
    mutable int last_game_ = 0;
};

} // namespace xq
