// What the server keeps across restarts: accounts with their password hashes and ratings, and
// every finished game with its moves. This is the synchronous backend, called on the store's
// own thread (async_store.h is the loop's side); SQLite (sqlite_store.h) and PostgreSQL
// (pg_store.h) stand behind it. Every call may throw StoreError when the store fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rating.h"

namespace xq {

// One line saying why, in the store's words.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Account {
    std::string handle; // as it was registered; unique in any case
    std::string hash;   // the password's encoded Argon2id hash; empty: cannot log in
    int rating = DEFAULT_RATING;
    int games = 0;          // finished games played
    int64_t created = 0;    // Unix seconds
    int64_t last_login = 0; // Unix seconds, 0 for never
};

struct StoredMove {
    std::string text;                 // "H2-E2"
    int64_t red_ms = 0, black_ms = 0; // both clocks after the move
};

struct GameRecord {
    int64_t id = 0;                       // given by the store
    std::string key;                      // chosen by the server, unique: a retry's mark
    std::string red, black;               // handles of accounts
    int red_rating = 0, black_rating = 0; // before the game
    int red_after = 0, black_after = 0;   // after it
    std::string result;                   // "1-0", "0-1" or "1/2-1/2"
    std::string termination;              // how it ended: "bob resigns", "alice checkmated", ...
    int base_s = 0;                       // time control: seconds on each clock at the start
    int increment_s = 0;                  // and added after each move
    int level = 0;                        // the engine's level in a game against it, otherwise 0
    int64_t started = 0, ended = 0;       // Unix seconds
    std::string start_fen;                // empty for the usual start
    int plies = 0;
    std::vector<StoredMove> moves; // filled by game() and each_game(), not by history()
};

// A game in progress or adjourned, as the store keeps it so that it outlives its players' lines
// and the server: written when it begins, each move as it is played, and its state.
struct LiveGameRow {
    int64_t id = 0;         // given by the store; shown as #N
    std::string key;        // chosen by the server, unique
    std::string red, black; // handles of accounts
    int base_s = 0, increment_s = 0, level = 0;
    std::string start_fen;            // empty for the usual start
    int64_t started = 0;              // Unix seconds
    int64_t red_ms = 0, black_ms = 0; // the clocks when it was adjourned (else at the start)
    std::string state = "live";       // "live" or "adjourned"
    std::string reason;               // why it was adjourned: "dropped:HANDLE" or "agreement"
    int64_t adjourned_at = 0;         // Unix seconds
    int plies = 0;                    // moves stored
    std::vector<StoredMove> moves;    // filled by live_game() only
};

// What finishing a game did: its id and both players' ratings before and after it.
struct FinishedGame {
    int64_t id = 0;
    int red_before = 0, black_before = 0;
    int red_after = 0, black_after = 0;
    bool operator==(const FinishedGame&) const = default;
};

// A user logged in on one of the servers that share the store.
struct Session {
    std::string handle;
    std::string server; // the server's name ("host:5123")
    int rating = 0;     // the account's
    bool operator==(const Session&) const = default;
};

// Several jobs' calls in one transaction, for the store's worker (async_store.h), so that the
// jobs that queued up while it was busy cost one commit between them. Each job runs inside a
// savepoint of its own: a job that fails undoes only its own writes. Nothing of a batch counts
// until commit() says so; a batch that goes away uncommitted is rolled back.
class StoreBatch {
  public:
    virtual ~StoreBatch() = default;
    // Runs one job, whose calls on the store go into the batch: its writes are kept when it
    // returns true, undone when it returns false. false from run() itself: the batch is lost
    // (the connection went, the disk failed) and every job in it must run again.
    virtual bool run(const std::function<bool()>& job) = 0;
    // Commits the batch; false: it is lost, as above.
    virtual bool commit() = 0;
};

class Store {
  public:
    virtual ~Store() = default;

    // A batch, or nullptr where this store runs each job on its own. wait_for_disk: the commit
    // waits for the disk (else, as for moves, a commit need only outlive this process). attempt
    // counts the batches of the same jobs lost before this one (0 for the first): a store that
    // can lose one over a reconnection gives another, and the calls in it then know that their
    // work may have been committed already; the others give nullptr. A store that cannot be
    // reached any more throws StoreError, which fails every job of the batch.
    virtual std::unique_ptr<StoreBatch> batch(bool wait_for_disk, int attempt) {
        (void)wait_for_disk;
        (void)attempt;
        return nullptr;
    }

    // The account of handle, in any case.
    virtual std::optional<Account> account(std::string_view handle) = 0;
    // Adds an account; false (and nothing changed) when the handle is taken in any case.
    virtual bool add_account(const Account& a) = 0;
    virtual void set_hash(std::string_view handle, const std::string& hash) = 0;
    virtual void set_last_login(std::string_view handle, int64_t when) = 0;
    // Records a finished game in one transaction that is committed (durable) when this
    // returns: the game and its moves, both players' new ratings computed from their stored
    // ones by the result (g's ratings are not read), and one more game for each. Idempotent by
    // g.key: a second call with the same key writes nothing and returns the first's result.
    virtual FinishedGame finish_game(const GameRecord& g) = 0;
    // The last `limit` finished games in which handle played, newest first, without moves.
    virtual std::vector<GameRecord> history(std::string_view handle, int limit) = 0;
    // One game with its moves.
    virtual std::optional<GameRecord> game(int64_t id) = 0;
    // Every game with its moves, oldest first.
    virtual void each_game(const std::function<void(const GameRecord&)>& f) = 0;
    // The `limit` highest-rated accounts that finished a game, highest first (equal ratings:
    // more games first, then by handle), without their hashes.
    virtual std::vector<Account> top_ratings(int limit) = 0;
    // The last `limit` finished games of anyone, newest first, without moves.
    virtual std::vector<GameRecord> recent_games(int limit) = 0;

    // Sessions: a handle is logged in on one server at a time. Leases are counted on the
    // store's own clock, so that servers need not agree on the time.
    // Takes handle (in any case) for server for lease_s seconds, unless another server's lease
    // on it is still running: then nothing changes and that server's name is returned.
    virtual std::optional<std::string> claim_session(std::string_view handle,
                                                     const std::string& server, int lease_s) = 0;
    // Every session of server runs lease_s more seconds from now.
    virtual void renew_sessions(const std::string& server, int lease_s) = 0;
    // Handle's session ends, if server holds it.
    virtual void release_session(std::string_view handle, const std::string& server) = 0;
    // Every session of server ends (at its start, and when it stops).
    virtual void release_server(const std::string& server) = 0;
    // The sessions whose lease runs, with their accounts' ratings, by handle in any case.
    virtual std::vector<Session> sessions() = 0;
    // The server holding handle's running lease, if any.
    virtual std::optional<std::string> session_server(std::string_view handle) = 0;
    // Hands payload to server (which listens for it), or false where the store has no way to
    // reach other servers.
    virtual bool notify_server(const std::string& server, const std::string& payload) = 0;

    // Counts every server sees alike, for the limits at the login: events of a kind ("fail",
    // "register") for a key (an address), over a window of the store's clock. Adds one and
    // returns how many the last window_s seconds hold, this one included; older ones of that
    // kind and key are forgotten.
    virtual int add_event(std::string_view kind, const std::string& key, int window_s) = 0;
    // How many the last window_s seconds hold.
    virtual int count_events(std::string_view kind, const std::string& key, int window_s) = 0;

    // Games in progress and adjourned. Each write is durable (committed) when it returns.
    // A game begins: its row, live, with no moves. A key already kept changes nothing.
    virtual void open_live(const LiveGameRow& g) = 0;
    // Moves first_ply, first_ply + 1, ... (1 for the first move) of the game; moves already
    // kept at those plies are replaced, so that a retry writes nothing twice.
    virtual void append_moves(const std::string& key, int first_ply,
                              const std::vector<StoredMove>& moves) = 0;
    // The game keeps its first `plies` moves (a takeback).
    virtual void truncate_moves(const std::string& key, int plies) = 0;
    // The game is adjourned, why and when, with both clocks as they stood.
    virtual void adjourn(const std::string& key, const std::string& reason, int64_t when,
                         int64_t red_ms, int64_t black_ms) = 0;
    // The game is live again (resumed).
    virtual void resume(const std::string& key) = 0;
    // The game is no longer kept as live or adjourned (it ended; finish_game does this too).
    virtual void drop_live(const std::string& key) = 0;
    // The game by key, with its moves.
    virtual std::optional<LiveGameRow> live_game(const std::string& key) = 0;
    // The adjourned games in which handle (in any case) plays, oldest first, without moves.
    virtual std::vector<LiveGameRow> adjourned(std::string_view handle) = 0;
    // The games still live (at start: those a stopped or killed server was playing).
    virtual std::vector<LiveGameRow> in_progress() = 0;
    // The games adjourned before `when`, without moves (to be scored).
    virtual std::vector<LiveGameRow> adjourned_before(int64_t when) = 0;
};

} // namespace xq
