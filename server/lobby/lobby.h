// The server's sessions and games, free of sockets: users log in, offer, accept and play games,
// observe and talk; the lobby keeps the games' clocks and asks the built-in opponent for its
// moves. Accounts and finished games are kept in a store whose answers, like the password
// hashes, come back through tick(): nothing here waits for a disk or a database. Everything it
// says goes through a Sink, by client id.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/opponent.h"
#include "lobby/command.h"
#include "lobby/game_watcher.h"
#include "lobby/line_blocks.h"
#include "lobby/login_guard.h"
#include "lobby/password_hasher.h"
#include "lobby/protocol.h"
#include "lobby/rate_limit.h"
#include "lobby/timer_queue.h"
#include "rules/clock.h"
#include "rules/game.h"
#include "rules/rating.h"
#include "rules/referee.h"
#include "store/async_store.h"
#include "store/store.h"

namespace xq {

using ClientId = uint64_t; // 0 is never a client: it stands for the built-in opponent

// What a line to a client is, for when its output queue is full: chat and offers from others
// go first, answers to what it asked are held back by reading no more from it, game lines
// always go.
enum class Priority { GAME, REPLY, CHAT };

class Sink {
  public:
    virtual ~Sink() = default;
    virtual void send(ClientId id, std::string_view text, Priority p) = 0;
    // The same text to many clients (the who and games lists): a sink may queue it by reference.
    virtual void send_shared(ClientId id, const std::shared_ptr<const std::string>& text,
                             Priority p) {
        send(id, *text, p);
    }
    // Send what is queued, then close the connection. The lobby has already forgotten it.
    virtual void close(ClientId id) = 0;
    // Bytes sent to id that its connection has not taken yet: long move lists wait for room.
    virtual size_t backlog(ClientId) const { return 0; }
};

struct LobbyOptions {
    int minutes = 15;
    int increment_s = 0;
    std::string computer_name = "Computer";
    int computer_rating = DEFAULT_RATING;
    int64_t think_ms = 2000; // the most the built-in opponent thinks over a move, any level
    // Games begin here (tests set up endgames); empty for the usual start.
    std::string start_fen;
    std::string site = "xqserver"; // the Site of the games' PGN
    // The gate before the login: a connection not logged in by then is closed (0: never); one
    // address (an IPv6 /64) holds at most so many connections waiting to log in, and all of
    // them together at most max_waiting, so that they never take the seats of those logged in.
    int64_t login_timeout_ms = 60'000;
    size_t max_per_address = 8;
    size_t max_waiting = SIZE_MAX;
    int registrations_per_hour = 5; // new accounts from one address (an IPv6 /64)
    RuleLimits rules;               // the length limits (repetition has no setting)
    // How long a game waits for a player whose line dropped before it is adjourned (0: he
    // forfeits at once), and how many days an adjourned game waits to be resumed before it is
    // scored.
    int grace_s = 120;
    int adjourn_days = 14;
};

// A key of 128 random bits, hex: a game's name in the store, what makes a retried write of it
// known.
std::string game_key();

class Lobby {
  public:
    // Asks the store for the built-in opponent's rating (and adds its account the first time).
    Lobby(LobbyOptions options, TimeSource& time, Opponent& opponent, Sink& sink, AsyncStore& store,
          PasswordHasher& hasher);

    // A new connection from address (a failed login is counted against it).
    void connect(ClientId id, const std::string& address = "local");
    void line(ClientId id, std::string_view text);
    // Whether what id types next may be a password, which must not be echoed: at a password
    // prompt, and while a password of its is being checked.
    bool secret_input(ClientId id) const;
    void line_too_long(ClientId id);
    // The connection is gone: a game in progress is lost by abandonment.
    void disconnect(ClientId id);
    // The password hashes made, the opponent's answers, the timers due (flags that fell).
    void tick();
    // The time by which tick() must run again at the latest (INT64_MAX: nothing is due).
    int64_t next_deadline() const;
    // What the lobby (and its parts: login, games held for a player) has to do at a time; the
    // event loop runs tick() by next_deadline(), which is this queue's earliest.
    TimerQueue& timers() { return timers_; }

    // The web view's window on live games and who is online (none: nobody is told).
    void set_watcher(GameWatcher* w);

    size_t user_count() const { return users_.size(); }

    // Several servers on one store (lobby_servers.cpp). From now on this server is `server`
    // among the others: its users' sessions are claimed in the store with a lease of lease_s
    // seconds, renewed while it runs, so that a handle is logged in on one server at a time
    // (after a kill -9, elsewhere once the lease ends); who and tell reach every server.
    void join(const std::string& server, int lease_s);
    // What another server sent this one (through the store's notifications).
    void from_other_server(std::string_view payload);
    // Gives up this server's sessions (a server that stops).
    void leave_servers();
    size_t game_count() const { return games_.size(); }
    // At start: the games a stopped or killed server was playing are
    // adjourned with every move it reported, and adjourned games past their days are scored.
    void recover();
    // Games in progress are kept through this store's own worker and connection (a PostgreSQL
    // store: a game's end that waits on a lock then holds up no one's moves). Without it, the
    // lobby's store keeps them too.
    void use_live_store(AsyncStore& s) { live_store_ = &s; }
    // At a planned stop: every game in progress is adjourned (its players told).
    void adjourn_all();
    // Whether nothing waits for the store or for room in a client's queue.
    bool settled() const;

  private:
    // Where a connection stands in the login and password dialogues.
    enum class Stage {
        HANDLE,           // at "login: "
        NEW_PASSWORD,     // registering: "Choose a password: "
        REPEAT_PASSWORD,  // registering: "Repeat the password: "
        PASSWORD,         // a known handle: "password: "
        CHECKING,         // waiting for the hasher or the store; lines typed meanwhile wait
        IN,               // logged in
        OLD_PASSWORD,     // passwd: "Old password: "
        CHANGED_PASSWORD, // passwd: "New password: "
        REPEAT_CHANGED,   // passwd: "Repeat the new password: "
    };
    struct Review {
        int number = 0; // the game number the client follows it under
        GameRecord game;
        size_t shown = 0; // moves sent so far
    };
    struct TimeControl {
        int minutes = 0;
        int increment_s = 0;
    };
    // Lines to others that they did not ask for, per sender: a burst, then a steady rate.
    struct Limited {
        TokenBucket bucket;
        bool told = false; // the sender has heard that he is over it
    };
    struct User {
        ClientId id = 0;
        std::string address;
        std::string address_key; // what the login guard counts (the address, an IPv6 /64)
        bool waiting = false;    // holds a seat of those waiting to log in
        TimerQueue::Id login_timer = 0;
        TimerQueue::Id check_timer = 0; // a password check that waits for its account's delay
        Stage stage = Stage::HANDLE;
        std::string handle;
        bool logged_in = false;
        bool guest = false; // unrated, and nothing about it is kept
        int rating = DEFAULT_RATING;
        bool who_dirty = false;  // its line of the who list waits to be built again
        std::string stored_hash; // PASSWORD: the account's hash
        std::string secret;      // a password typed, until it is hashed or checked
        std::string secret2;     // passwd: the new password
        int wrong_passwords = 0;
        bool changing_password = false;      // passwd's check and hash under way
        std::deque<std::string> typed_ahead; // lines that came while CHECKING
        std::unique_ptr<Review> review;
        int game = 0;
        std::set<int> observing;
        int last_observed = 0; // the game observed most recently
        std::string offer_to;  // lower-case handle of the user offered a game
        uint64_t offer_seq = 0;
        TimeControl offer_tc;
        Limited talk{TokenBucket(10, 500), false};
        Limited offers{TokenBucket(3, 5000), false};
        // Game lines waiting for room in the client's queue, in order: a long move list goes
        // in pieces, and every game line after it waits behind it.
        std::deque<std::string> pieces;
        std::string resume_to;         // lower-case handle offered to resume an adjourned game
        std::string resume_key;        // and that game's key
        TimerQueue::Id pump_timer = 0; // set while pieces wait: to look for room again
    };
    struct Seat {
        ClientId id = 0; // 0: the built-in opponent
        std::string handle;
        bool guest = false;
        bool away = false;        // his line dropped; the game waits for him
        TimerQueue::Id grace = 0; // when the wait ends
    };
    // What a game's line of the games list was built from: its names, ratings and time control
    // stay as they are for the game's life, its moves and clocks do not.
    struct GamesLine {
        int plies = -1;
        Side to_move = RED;
        int64_t red_s = -1, black_s = -1; // the clocks shown, in whole seconds
        TimerQueue::Id due = 0;           // when the line is to be looked at again, in lines_due_
    };
    // A game in progress (a finished game the store keeps is a GameRecord).
    struct LiveGame {
        int number = 0;
        Game game;
        GameClock clock;
        Seat seat[2];
        GameHeader header;
        std::set<ClientId> observers;
        bool computer_thinking = false;
        int base_s = 0;                 // the time control, as stored with the game
        int level = 0;                  // the engine's level when one side is the built-in opponent
        int64_t started = 0;            // Unix seconds
        std::vector<StoredMove> record; // each move with both clocks after it
        int draw_offer = -1;            // the side whose draw offer stands, if any
        bool finishing = false;        // over, and its result is being recorded: the end line waits
        TimerQueue::Id flag_timer = 0; // set for when the running side's flag falls
        Referee referee;               // repetition and length
        int takeback_offer = -1;       // the side whose takeback proposal stands, if any
        int takeback_plies = 0;        // and how many plies it takes back
        GamesLine listed;              // its line of the games list, as last built
        int adjourn_offer = -1;        // the side whose adjournment offer stands, if any
        std::string key;               // the store's name for it
        bool kept = false; // kept in the store move by move (both players have accounts)
    };
    enum class Result { RED_WINS, BLACK_WINS, DRAWN };
    // A password job in the hasher, by ticket.
    enum class Purpose { REGISTER, LOGIN, REHASH, PASSWD_CHECK, PASSWD_HASH };
    struct Pending {
        ClientId id = 0;
        Purpose purpose = Purpose::LOGIN;
        std::string handle;
    };

    void say(ClientId id, std::string_view text) { sink_.send(id, text, Priority::REPLY); }
    void say(ClientId id, const std::shared_ptr<const std::string>& text) {
        sink_.send_shared(id, text, Priority::REPLY);
    }
    // Something u's line of the who list shows has changed: it is built again when the list is
    // next asked for.
    void who_changed(User& u);
    // The lines of the users in who_dirty_ built again.
    void build_who_lines();
    // A game line; it waits behind the pieces of a move list still going out to id.
    void tell_game(ClientId id, std::string_view text);
    void chat(ClientId id, std::string_view text) { sink_.send(id, text, Priority::CHAT); }
    // Takes n from a sender's allowance; if there is not enough, tells him (once) and says no.
    bool allowed(User& u, Limited& l, int n, const char* what);
    // What a play or match command asks for: its minutes and increment, else the defaults.
    TimeControl time_control(const Command& c) const;
    // The login and password dialogues (lobby_login.cpp).
    void dialogue(User& u, std::string_view text);
    void login(User& u, std::string_view text);
    void login_guest(User& u);
    void enter(User& u, const Account* account);
    void to_prompt(User& u);
    // What the dialogue at stage asks for ("login: ", "password: ", ...), or nothing.
    static const char* prompt(Stage s);
    static bool at_password_prompt(const User& u);
    void passwd(User& u);
    void submit(User& u, Purpose p, PasswordHasher::Kind kind, std::string password,
                std::string hash = {});
    // A password job done: dealt with by its purpose.
    void hashed(PasswordHasher::Result& r);
    void store_hash(const Pending& p, const PasswordHasher::Result& r);
    void register_account(User& u, const PasswordHasher::Result& r);
    void password_checked(User& u, const PasswordHasher::Result& r);
    void old_password_checked(User& u, const PasswordHasher::Result& r);
    void wrong_password(User& u);
    // Checks the password typed for a known handle, once the account's delay allows.
    void check_password(User& u);
    void locked_out(User& u);
    // The gate (lobby_gate.cpp): a seat among those waiting to log in, or the connection told
    // why not and closed.
    bool admit(User& u);
    void stop_waiting(User& u);
    void login_timed_out(ClientId id);
    bool locked(const User& u) const;
    // An address was locked out: everyone from it still waiting to log in is told and closed.
    void address_locked(const std::string& key);
    void replay_typed_ahead(ClientId id);
    // The store's answer to a handle typed at the login prompt.
    // registrations: those every server sharing the store counted from u's address this hour.
    void no_more_accounts(User& u);
    void looked_up(User& u, const StoreOutcome<std::optional<Account>>& o, int registrations);
    void store_failed(const std::string& why, const std::string& what);
    // Stored games shown (lobby_records.cpp).
    void history(User& u, const std::string& handle);
    // Asks the store for game id; then(u, game) runs if id's user is still here and it exists,
    // otherwise the user is told why (no such game, a failing store).
    void stored_game(User& u, int id, std::function<void(User&, GameRecord&)> then);
    void show_history(ClientId id, const std::string& who, const std::optional<Account>& a,
                      const std::vector<GameRecord>& games);
    void pgn(User& u, int id);
    void examine(User& u, int id);
    // The review of stored game id begins.
    void review(User& u, int id, GameRecord& g);
    void review_next(User& u, int count);
    void review_done(User& u);
    std::string review_lines(const Review& r, size_t upto) const;
    // Has the store record a finished rated game and its new ratings; tells the game's end
    // once that is done (or has failed).
    void record_game(LiveGame& g, const char* result, const std::string& how);
    // The game's end told to its players and observers with news of the ratings, and the game
    // forgotten.
    void conclude(int number, const char* result, const std::string& how, const std::string& news);
    // The user of id, if still connected.
    User* user(ClientId id);

    void command(User& u, const Command& c);
    void help(User& u);
    void who(User& u);
    // The who list: the users here, those of other sessions (elsewhere), the built-in opponent.
    std::string who_text(const std::vector<Session>& elsewhere) const;
    static void append_who_line(std::string& out, std::string_view handle, int rating,
                                std::string_view what, int n);
    void append_who_line(std::string& out, const User& v) const;
    bool shared() const { return !server_.empty(); }
    // Gives back a session claimed for handle, unless someone here holds it.
    void drop_claim(const std::string& handle);
    // A failed login from address (a LoginGuard key) counted in the store too, where servers
    // share it: past the limit there, the address is locked here as well.
    void shared_failure(const std::string& address);
    // The kinds of the store's counts, and their windows.
    static constexpr const char* FAILED_LOGIN = "failed login";
    static constexpr const char* REGISTRATION = "registration";
    static constexpr int LOGIN_WINDOW_S = int(LoginGuard::WINDOW_MS / 1000);
    static constexpr int HOUR_S = int(LoginGuard::HOUR_MS / 1000);
    void renew_sessions();
    void who_everywhere(User& u);
    void tell(User& u, const std::string& handle, const std::string& text);
    // match HANDLE for a handle not logged in here.
    void match_elsewhere(User& u, const std::string& handle);
    void list_games(User& u);
    // The game's line of the games list is looked at when the list is next asked for: its moves
    // or clocks changed (a move, a hold, a takeback, its start or end).
    void relist(LiveGame& g);
    // Builds game number's line again if what it shows has changed by lines_now_, and sets when
    // to look again: when its running clock shows another second.
    void list_line(int number);
    // The game leaves the games list (it has ended, or is adjourned).
    void unlist(const LiveGame& g);
    void play(User& u, const Command& c);
    void match(User& u, const Command& c);
    void draw(User& u);
    void accept(User& u, const std::string& handle);
    void observe(User& u, int number);
    void resync(User& u);
    void talk(User& u, const std::string& text);
    // Around the board (lobby_table.cpp): kibitz and whisper, takebacks, and games told again
    // from their creation line.
    void kibitz(User& u, const std::string& text, bool whisper);
    void takeback(User& u, int plies);
    void take_back(LiveGame& g, int plies);
    // The game's creation line with the clocks as they stand, then each move so far.
    std::string game_lines(const LiveGame& g) const;
    // Held, adjourned and resumed games (lobby_adjourn.cpp).
    // Runs job on the store for a kept game, then `then` (at once for a game not kept): what a
    // player is told of a kept game is in the store first (a move: as durable as `durability`).
    void keep(const LiveGame& g, std::function<void(Store&)> job, std::function<void()> then,
              AsyncStore::Durability durability = AsyncStore::Durability::DISK);
    // u's line dropped mid-game: the game waits for him (false: it does not, he forfeits).
    bool hold(User& u);
    // u logged in again: back into the game that waits for him, if one does.
    void rejoin(User& u);
    void adjourn_game(LiveGame& g, const std::string& reason);
    void adjourn(User& u);
    void list_adjourned(User& u, const std::string& handle);
    void resume(User& u, const std::string& handle);
    void begin_resumed(const LiveGameRow& row);
    // Adjourned games past their days, scored.
    void score_adjourned();
    // Game lines sent in pieces of a bounded size, each when the client's queue has room.
    void send_pieces(ClientId id, const std::string& lines);
    void pump(User& u);
    void move(User& u, Move m);
    void quit(User& u);

    User* find_handle(std::string_view handle);
    // Takes back the offer u made, if any.
    void withdraw_offer(User& u);
    // The rating of a player here, or of the built-in opponent; DEFAULT_RATING for anyone else.
    int rating(const std::string& handle) const;
    void set_rating(const std::string& handle, int r);
    int new_game_number() const;
    void start_game(ClientId red, ClientId black, TimeControl tc, int level);
    // Plays a legal move for the side to move and reports it; ends the game on mate.
    void apply_move(LiveGame& g, Move m);
    void ask_computer(LiveGame& g);
    // Sets the game's flag timer again after its clock changed (a move, a hold, a charge, a
    // stop), and has its line of the games list looked at.
    void clock_changed(LiveGame& g);
    void flag_due(int number);
    void end_game(int number, Side loser, const std::string& how);
    void end_game(int number, Result result, const std::string& how);
    // Sends to both players and every observer of a game.
    void broadcast(const LiveGame& g, std::string_view text);
    void leave(User& u, const char* how);
    WatchedGame watched(const LiveGame& g) const;

    LobbyOptions opt_;
    TimeSource& time_;
    Opponent& opponent_;
    Sink& sink_;
    AsyncStore& store_;
    PasswordHasher& hasher_;
    TimerQueue timers_;
    std::string server_; // this server's name among those sharing the store; empty: alone
    int lease_s_ = 30;
    LoginGuard guard_;
    std::unordered_map<uint64_t, Pending> pending_;
    uint64_t next_ticket_ = 1;
    std::set<int> review_numbers_; // game numbers that reviews use
    std::unordered_map<ClientId, User> users_;
    // address key -> the connections from it waiting to log in
    std::unordered_map<std::string, std::set<ClientId>> waiting_;
    size_t waiting_count_ = 0;
    size_t registrations_hashing_ = 0; // registrations waiting for the hasher
    // lower-case handle -> logged-in user, in the order who lists them
    // (the users are nodes of users_, which stay where they are until they leave)
    std::map<std::string, User*> handles_;
    int computer_rating_ = DEFAULT_RATING;
    std::map<int, LiveGame> games_;
    uint64_t offer_seq_ = 0;
    // lower-case handle -> the users whose offer stands to it (accept and leaving look here,
    // not through every user)
    std::unordered_map<std::string, std::set<ClientId>> offers_to_;
    mutable int last_game_ = 0;
    // The who list of the users here: a line per user in blocks shared by all who ask, each
    // line built again when it changes (who_dirty_: the users whose lines wait for that), then
    // the built-in opponent's line.
    LineBlocks<std::string> who_lines_;
    std::vector<ClientId> who_dirty_;
    std::shared_ptr<const std::string> computer_line_;
    // The games list: a line per game, looked at again only when due in lines_due_ (at once
    // after its moves or clocks changed, else when its running clock shows another second),
    // which runs when the list is asked for, at lines_now_.
    LineBlocks<int> game_lines_;
    TimerQueue lines_due_;
    int64_t lines_now_ = 0;
    // lower-case handle -> the game that waits for him to come back
    std::unordered_map<std::string, int> held_;
    TimerQueue::Id scoring_timer_ = 0;
    AsyncStore* live_store_ = nullptr;
    AsyncStore& live() { return live_store_ ? *live_store_ : store_; }
    GameWatcher* watcher_ = nullptr;
};

} // namespace xq
