// The SQLite store: opening with clear refusals, the schema and its migrations, and the queries.
#include "store/sqlite_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text/text.h"

namespace xq {

namespace {

// Long enough for another process's short write to end, short enough that a file held locked
// is refused at start within a second, and that the loop never stalls long on it.
constexpr int BUSY_TIMEOUT_MS = 250;

// Each entry brings the schema from version i to i + 1.
constexpr const char* MIGRATIONS[] = {
    R"(CREATE TABLE accounts (
           id INTEGER PRIMARY KEY,
           handle TEXT NOT NULL UNIQUE COLLATE NOCASE,
           hash TEXT NOT NULL,
           rating INTEGER NOT NULL CHECK (rating BETWEEN 1 AND 9999),
           games INTEGER NOT NULL DEFAULT 0,
           created INTEGER NOT NULL,
           last_login INTEGER NOT NULL DEFAULT 0);
       CREATE TABLE games (
           id INTEGER PRIMARY KEY,
           red INTEGER NOT NULL REFERENCES accounts(id),
           black INTEGER NOT NULL REFERENCES accounts(id),
           red_rating INTEGER NOT NULL,
           black_rating INTEGER NOT NULL,
           red_after INTEGER NOT NULL,
           black_after INTEGER NOT NULL,
           result TEXT NOT NULL CHECK (result IN ('1-0', '0-1', '1/2-1/2')),
           termination TEXT NOT NULL,
           base_s INTEGER NOT NULL,
           increment_s INTEGER NOT NULL,
           level INTEGER NOT NULL DEFAULT 0,
           started INTEGER NOT NULL,
           ended INTEGER NOT NULL,
           plies INTEGER NOT NULL,
           start_fen TEXT NOT NULL DEFAULT '');
       CREATE INDEX games_by_red ON games(red, id);
       CREATE INDEX games_by_black ON games(black, id);
       CREATE TABLE moves (
           game INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
           ply INTEGER NOT NULL,
           move TEXT NOT NULL,
           red_ms INTEGER NOT NULL,
           black_ms INTEGER NOT NULL,
           PRIMARY KEY (game, ply)) WITHOUT ROWID;)",
    // The server's own key of each game, so that a retried write is known again.
    R"(ALTER TABLE games ADD COLUMN key TEXT;
       CREATE UNIQUE INDEX games_by_key ON games(key);)",
    // Who is logged in where, for as long as the server renews its lease.
    R"(CREATE TABLE sessions (
           handle TEXT PRIMARY KEY COLLATE NOCASE,
           server TEXT NOT NULL,
           lease_until INTEGER NOT NULL) WITHOUT ROWID;)",
    // Games in progress and adjourned, with their moves as they are played.
    R"(CREATE TABLE live_games (
           id INTEGER PRIMARY KEY,
           key TEXT NOT NULL UNIQUE,
           red INTEGER NOT NULL REFERENCES accounts(id),
           black INTEGER NOT NULL REFERENCES accounts(id),
           base_s INTEGER NOT NULL,
           increment_s INTEGER NOT NULL,
           level INTEGER NOT NULL DEFAULT 0,
           start_fen TEXT NOT NULL DEFAULT '',
           started INTEGER NOT NULL,
           red_ms INTEGER NOT NULL,
           black_ms INTEGER NOT NULL,
           state TEXT NOT NULL DEFAULT 'live' CHECK (state IN ('live', 'adjourned')),
           reason TEXT NOT NULL DEFAULT '',
           adjourned_at INTEGER NOT NULL DEFAULT 0);
       CREATE INDEX live_games_by_red ON live_games(red);
       CREATE INDEX live_games_by_black ON live_games(black);
       CREATE TABLE live_moves (
           game INTEGER NOT NULL REFERENCES live_games(id) ON DELETE CASCADE,
           ply INTEGER NOT NULL,
           move TEXT NOT NULL,
           red_ms INTEGER NOT NULL,
           black_ms INTEGER NOT NULL,
           PRIMARY KEY (game, ply)) WITHOUT ROWID;)",
    // Failed logins and registrations by address, counted alike by every server.
    R"(CREATE TABLE events (
           kind TEXT NOT NULL,
           key TEXT NOT NULL,
           at REAL NOT NULL);
       CREATE INDEX events_by_key ON events(kind, key, at);)",
};
// Ties the two counts together at build time, because migrate() indexes MIGRATIONS with every
// value from the file's version up to SCHEMA_VERSION - 1. A new schema step is appended as a new
// entry together with a raised SCHEMA_VERSION. Editing an entry in place would not reach files
// that have already passed that version.
static_assert(std::size(MIGRATIONS) == SCHEMA_VERSION);

// The columns are read by position in read_game(), so a column added or moved here must be moved
// there too. The text ends in a space so that callers can append their own WHERE or ORDER BY. The
// two joins turn the stored account ids back into handles.
constexpr const char* GAME_COLUMNS =
    "SELECT g.id, r.handle, b.handle, g.red_rating, g.black_rating, g.red_after, g.black_after, "
    "g.result, g.termination, g.base_s, g.increment_s, g.level, g.started, g.ended, "
    "g.start_fen, g.plies FROM games g JOIN accounts r ON r.id = g.red "
    "JOIN accounts b ON b.id = g.black ";

// Indexes follow the order of GAME_COLUMNS, which is not the field order of GameRecord: plies
// comes last, at 15. The key is not selected and stays empty, and so do the moves until game() or
// each_game() fills them.
GameRecord read_game(const sql::Stmt& s) {
    GameRecord g;
    g.id = s.integer(0);
    g.red = s.text(1);
    g.black = s.text(2);
    g.red_rating = int(s.integer(3));
    g.black_rating = int(s.integer(4));
    g.red_after = int(s.integer(5));
    g.black_after = int(s.integer(6));
    g.result = s.text(7);
    g.termination = s.text(8);
    g.base_s = int(s.integer(9));
    g.increment_s = int(s.integer(10));
    g.level = int(s.integer(11));
    g.started = s.integer(12);
    g.ended = s.integer(13);
    g.start_fen = s.text(14);
    g.plies = int(s.integer(15));
    return g;
}

} // namespace

SqliteStore::SqliteStore(const std::string& path, Use use) {
    // Asked before connecting so that a missing or unreadable file is refused with the system's
    // own message for errno.
    if (use == Use::READ && path != ":memory:" && ::access(path.c_str(), R_OK) != 0)
        throw StoreError(std::strerror(errno));
    if (use == Use::SERVE && path != ":memory:") {
        // Made here rather than by SQLite so that it is private to its owner (it holds password
        // hashes; SQLite gives its journal files the same mode), and so that a missing folder or
        // a refused permission is told in the system's words.
        owner_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (owner_fd_ < 0) throw StoreError(std::strerror(errno));
        struct stat st {};
        // The destructor does not run for an object whose constructor throws, and the try block
        // has not begun yet, so each refusal from here to the end of this block closes the
        // descriptor itself.
        if (fstat(owner_fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(owner_fd_);
            throw StoreError("not a regular file");
        }
        // Two servers on one file would each believe their own ratings. SQLite's own locks are
        // of another kind (fcntl) and are not disturbed by this one; the descriptor stays open
        // until the connection is closed.
        if (flock(owner_fd_, LOCK_EX | LOCK_NB) != 0) {
            // Saved first because close() may overwrite errno. With LOCK_NB a lock held elsewhere
            // shows as EWOULDBLOCK at once instead of waiting, and that one case gets its own
            // message.
            const int e = errno;
            ::close(owner_fd_);
            throw StoreError(e == EWOULDBLOCK ? "in use by another xqserver" : std::strerror(e));
        }
    }
    try {
        db_ = sql::Db(path, use == Use::SERVE);
        db_.busy_timeout(BUSY_TIMEOUT_MS);
        if (path != ":memory:") {
            sql::Stmt wal(db_, "PRAGMA journal_mode = WAL");
            if (!wal.step() || wal.text(0) != "wal") throw StoreError("cannot use the WAL journal");
        }
        // FULL: a commit is on disk before the server tells anyone about it.
        db_.exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL");
        if (use == Use::SERVE)
            migrate();
        else
            check_version();
        if (use == Use::SERVE && path != ":memory:")
            checkpointer_ = std::make_unique<WalCheckpointer>(db_.raw(), path);
    } catch (...) {
        // Undone in the destructor's order: the checkpointer, which was given the raw connection,
        // then the connection, then the descriptor carrying the flock. The error that began it is
        // passed on unchanged.
        checkpointer_.reset();
        db_ = sql::Db();
        if (owner_fd_ >= 0) ::close(owner_fd_);
        throw;
    }
}

SqliteStore::~SqliteStore() {
    // Goes before the connection whose raw handle it was given.
    checkpointer_.reset();
    db_ = sql::Db(); // first: closing the other descriptor would drop SQLite's locks
    if (owner_fd_ >= 0) ::close(owner_fd_);
}

// A newly made file has user_version 0, so it counts as older than every migration. An older
// version passes here: migrate() uses the returned number to bring the file up, while a READ
// opening ignores it and leaves the file as it is.
int64_t SqliteStore::check_version() {
    sql::Stmt v(db_, "PRAGMA user_version");
    const int64_t version = v.step() ? v.integer(0) : 0;
    if (version > SCHEMA_VERSION)
        throw StoreError("written by a newer xqserver (schema version " + std::to_string(version) +
                         "; this one knows up to " + std::to_string(SCHEMA_VERSION) + ")");
    return version;
}

// In a write transaction even when there is nothing to do: a file the server cannot write to
// is refused at start, not at the first game's end.
void SqliteStore::migrate() {
    sql::Transaction t(db_);
    const int64_t version = check_version();
    // A new file runs entries 0 to 4. A file at version 3 runs entries 3 and 4, which add the live
    // game tables and the events table.
    for (int64_t i = version; i < SCHEMA_VERSION; ++i)
        db_.exec(MIGRATIONS[i]);
    if (version < SCHEMA_VERSION)
        db_.exec(("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)).c_str());
    t.commit();
}

// The match ignores ASCII case because the handle column is declared COLLATE NOCASE. The handle
// returned is the stored spelling, not the caller's.
std::optional<Account> SqliteStore::account(std::string_view handle) {
    sql::Stmt s(db_, "SELECT handle, hash, rating, games, created, last_login FROM accounts "
                     "WHERE handle = ?1");
    if (!s.bind(handle).step()) return std::nullopt;
    return Account{s.text(0),         s.text(1),    int(s.integer(2)),
                   int(s.integer(3)), s.integer(4), s.integer(5)};
}

// A taken handle makes the insert do nothing, so the change count is 0 and the result false. ON
// CONFLICT covers uniqueness only: a rating outside 1 to 9999 still breaks the table's CHECK and
// is an error, not a false.
bool SqliteStore::add_account(const Account& a) {
    sql::Stmt s(db_, "INSERT INTO accounts (handle, hash, rating, games, created, last_login) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING");
    s.bind(a.handle, a.hash, a.rating, a.games, a.created, a.last_login).run();
    return db_.changes() == 1;
}

// A handle without an account matches no row, and the call then changes nothing and does not
// report it.
void SqliteStore::set_hash(std::string_view handle, const std::string& hash) {
    sql::Stmt s(db_, "UPDATE accounts SET hash = ?2 WHERE handle = ?1");
    s.bind(handle, hash).run();
}

void SqliteStore::set_last_login(std::string_view handle, int64_t when) {
    sql::Stmt s(db_, "UPDATE accounts SET last_login = ?2 WHERE handle = ?1");
    s.bind(handle, when).run();
}

// The key lookup, the reading of ratings and every write share one transaction, so two calls
// cannot rate from the same old numbers, and a failure midway leaves no game without its rating
// change.
FinishedGame SqliteStore::finish_game(const GameRecord& g) {
    // The key is what tells a retry from a new game. With empty keys, a second game would be taken
    // for the first and get its result back.
    if (g.key.empty()) throw StoreError("a finished game needs its key");
    sql::Transaction t(db_);
    sql::Stmt known(db_, "SELECT id, red_rating, black_rating, red_after, black_after FROM games "
                         "WHERE key = ?1");
    // A retry is answered from the stored row instead of being computed again: the accounts
    // already carry the new ratings by then, and later games may have moved them further.
    if (known.bind(g.key).step())
        return {known.integer(0), int(known.integer(1)), int(known.integer(2)),
                int(known.integer(3)), int(known.integer(4))};
    sql::Stmt player(db_, "SELECT rating FROM accounts WHERE handle = ?1");
    int before[2];
    // Side 0 is red and 1 is black. Both ratings are read before either is updated, so each player
    // is rated against the other's rating from before the game. A missing account throws here,
    // ahead of the first insert.
    for (int side = 0; side < 2; ++side) {
        const std::string& h = side ? g.black : g.red;
        if (!player.bind(h).step()) throw StoreError("no account named " + h);
        before[side] = int(player.integer(0));
    }
    player.done();
    const auto [red_after, black_after] = ratings_after(g.result, before[0], before[1]);
    sql::Stmt game(db_, "INSERT INTO games (red, black, red_rating, black_rating, red_after, "
                        "black_after, result, termination, base_s, increment_s, level, started, "
                        "ended, plies, start_fen, key) VALUES ((SELECT id FROM accounts WHERE "
                        "handle = ?1), (SELECT id FROM accounts WHERE handle = ?2), ?3, ?4, ?5, "
                        "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
    // Plies is stored as the number of moves given, not as g.plies, and the ratings are those just
    // read and computed, not the ones in g.
    game.bind(g.red, g.black, before[0], before[1], red_after, black_after, g.result, g.termination,
              g.base_s, g.increment_s, g.level, g.started, g.ended, int(g.moves.size()),
              g.start_fen, g.key)
        .run();
    // Read right after the insert into games, since the move rows refer to this id and the caller
    // gets it back.
    const int64_t id = db_.last_insert_id();
    sql::Stmt move(db_, "INSERT INTO moves (game, ply, move, red_ms, black_ms) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
    // Plies count from 1, so moves[0] is stored as ply 1.
    for (size_t i = 0; i < g.moves.size(); ++i)
        move.bind(id, int64_t(i + 1), g.moves[i].text, g.moves[i].red_ms, g.moves[i].black_ms)
            .run();
    sql::Stmt rate(db_, "UPDATE accounts SET rating = ?2, games = games + 1 WHERE handle = ?1");
    rate.bind(g.red, red_after).run();
    rate.bind(g.black, black_after).run();
    // The row's live_moves go with it through ON DELETE CASCADE, which SQLite honours only because
    // the constructor turned foreign_keys on. In the same transaction as the insert, so a game is
    // never both finished and live. Without such a row nothing is deleted.
    sql::Stmt live(db_, "DELETE FROM live_games WHERE key = ?1");
    live.bind(g.key).run();
    t.commit();
    return {id, before[0], before[1], red_after, black_after};
}

std::vector<GameRecord> SqliteStore::history(std::string_view handle, int limit) {
    // The newest of each side's games through its index, so that the cost is the limit's and
    // not the number of games the player ever played (the built-in opponent plays them all).
    static const std::string side = "SELECT * FROM (SELECT id FROM games WHERE %s = (SELECT id "
                                    "FROM accounts WHERE handle = ?1) ORDER BY id DESC LIMIT ?2)";
    // Built once, on the first call. Each side's select is wrapped in another because SQLite does
    // not allow ORDER BY and LIMIT on one arm of a UNION. With a limit of 10, each side gives up
    // to 10 ids, the join sees at most 20 games, and the outer LIMIT keeps the newest 10.
    static const std::string query = std::string(GAME_COLUMNS) + "WHERE g.id IN (" +
                                     strf(side.c_str(), "red") + " UNION ALL " +
                                     strf(side.c_str(), "black") + ") ORDER BY g.id DESC LIMIT ?2";
    sql::Stmt s(db_, query.c_str());
    s.bind(handle, limit);
    std::vector<GameRecord> out;
    while (s.step())
        out.push_back(read_game(s));
    return out;
}

// A table name cannot be a bound parameter, so it is joined into the SQL text. It must therefore
// be a fixed name from the code, not anything a user typed. An id without moves gives an empty
// list.
std::vector<StoredMove> SqliteStore::moves_of(const char* table, int64_t id) {
    sql::Stmt s(db_, (std::string("SELECT move, red_ms, black_ms FROM ") + table +
                      " WHERE game = ?1 ORDER BY ply")
                         .c_str());
    s.bind(id);
    std::vector<StoredMove> out;
    while (s.step())
        out.push_back({s.text(0), s.integer(1), s.integer(2)});
    return out;
}

std::optional<GameRecord> SqliteStore::game(int64_t id) {
    sql::Stmt s(db_, (std::string(GAME_COLUMNS) + "WHERE g.id = ?1").c_str());
    if (!s.bind(id).step()) return std::nullopt;
    GameRecord g = read_game(s);
    g.moves = moves_of("moves", g.id);
    return g;
}

// The outer select stays open while each game's moves are read by a second statement and f runs,
// so one game at a time is held in memory. The record passed to f lives for that call alone, so f
// must copy what it wants to keep.
void SqliteStore::each_game(const std::function<void(const GameRecord&)>& f) {
    sql::Stmt s(db_, (std::string(GAME_COLUMNS) + "ORDER BY g.id").c_str());
    while (s.step()) {
        GameRecord g = read_game(s);
        g.moves = moves_of("moves", g.id);
        f(g);
    }
}

// One statement decides and writes, so two servers cannot both see a handle free and both take it.
// A lease of 60 seconds taken at 1000 is stored as 1060. Another server is refused through second
// 1060 and succeeds from 1061, while the same server may claim again at any time.
std::optional<std::string> SqliteStore::claim_session(std::string_view handle,
                                                      const std::string& server, int lease_s) {
    sql::Stmt claim(db_, "INSERT INTO sessions (handle, server, lease_until) VALUES (?1, ?2, "
                         "unixepoch() + ?3) ON CONFLICT (handle) DO UPDATE SET handle = "
                         "excluded.handle, server = excluded.server, lease_until = "
                         "excluded.lease_until WHERE sessions.server = excluded.server OR "
                         "sessions.lease_until < unixepoch()");
    claim.bind(handle, server, lease_s).run();
    // An insert and an allowed update both count as one change. When the WHERE refuses the update,
    // the count is 0.
    if (db_.changes() == 1) return std::nullopt;
    sql::Stmt holder(db_, "SELECT server FROM sessions WHERE handle = ?1");
    // The row may have been deleted since the refused claim. The empty string then still means
    // refused, which differs from the nullopt of success.
    return holder.bind(handle).step() ? holder.text(0) : std::string();
}

// Rows are matched by server alone, so a lease that has already run out is extended too, provided
// no other server has taken the handle since.
void SqliteStore::renew_sessions(const std::string& server, int lease_s) {
    sql::Stmt s(db_, "UPDATE sessions SET lease_until = unixepoch() + ?2 WHERE server = ?1");
    s.bind(server, lease_s).run();
}

// The server must match as well, so that a late release cannot end a session which another server
// has claimed in the meantime.
void SqliteStore::release_session(std::string_view handle, const std::string& server) {
    sql::Stmt s(db_, "DELETE FROM sessions WHERE handle = ?1 AND server = ?2");
    s.bind(handle, server).run();
}

void SqliteStore::release_server(const std::string& server) {
    sql::Stmt s(db_, "DELETE FROM sessions WHERE server = ?1");
    s.bind(server).run();
}

// Rows whose lease ran out stay in the table until they are claimed or released, so they are
// filtered out here. The LEFT JOIN keeps a session whose handle has no account and shows it with
// rating 0.
std::vector<Session> SqliteStore::sessions() {
    sql::Stmt s(db_, "SELECT s.handle, s.server, coalesce(a.rating, 0) FROM sessions s LEFT "
                     "JOIN accounts a ON a.handle = s.handle WHERE s.lease_until >= unixepoch() "
                     "ORDER BY lower(s.handle)");
    std::vector<Session> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), int(s.integer(2))});
    return out;
}

std::optional<std::string> SqliteStore::session_server(std::string_view handle) {
    sql::Stmt s(db_,
                "SELECT server FROM sessions WHERE handle = ?1 AND lease_until >= unixepoch()");
    if (!s.bind(handle).step()) return std::nullopt;
    return s.text(0);
}

// The time is Unix seconds with their fraction: 2440587.5 is the Julian day of the Unix epoch, so
// Julian day 2440588.5 gives 1.0 * 86400 = 86400. The delete, the insert and the count share a
// transaction, so events added by another connection cannot slip in between them.
int SqliteStore::add_event(std::string_view kind, const std::string& key, int window_s) {
    sql::Transaction t(db_);
    // The strict comparison matches the >= in count_events(): an event exactly window_s old is
    // still kept and counted.
    sql::Stmt forget(db_, "DELETE FROM events WHERE kind = ?1 AND key = ?2 AND at < "
                          "(julianday('now') - 2440587.5) * 86400.0 - ?3");
    forget.bind(kind, key, window_s).run();
    sql::Stmt add(db_, "INSERT INTO events (kind, key, at) VALUES (?1, ?2, (julianday('now') - "
                       "2440587.5) * 86400.0)");
    add.bind(kind, key).run();
    // Counted after the insert on the same connection, so the new event is included before it is
    // committed, and the first one for a key gives 1.
    const int n = count_events(kind, key, window_s);
    t.commit();
    return n;
}

// Deletes nothing, so asking does not change the count. Older events may still lie in the table,
// and the condition on the time leaves them out.
int SqliteStore::count_events(std::string_view kind, const std::string& key, int window_s) {
    sql::Stmt s(db_, "SELECT count(*) FROM events WHERE kind = ?1 AND key = ?2 AND at >= "
                     "(julianday('now') - 2440587.5) * 86400.0 - ?3");
    return s.bind(kind, key, window_s).step() ? int(s.integer(0)) : 0;
}

bool SqliteStore::notify_server(const std::string&, const std::string&) {
    return false; // one server per file: there is nobody else to tell
}

// The hash is neither selected nor filled in, so the column numbers are one lower than in
// account() from the rating on.
std::vector<Account> SqliteStore::top_ratings(int limit) {
    sql::Stmt s(db_, "SELECT handle, rating, games, created, last_login FROM accounts "
                     "WHERE games > 0 ORDER BY rating DESC, games DESC, handle LIMIT ?1");
    s.bind(limit);
    std::vector<Account> out;
    while (s.step())
        out.push_back(
            {s.text(0), {}, int(s.integer(1)), int(s.integer(2)), s.integer(3), s.integer(4)});
    return out;
}

// Newest means the highest id, the order in which finish_game() recorded the games, not the order
// of their end times.
std::vector<GameRecord> SqliteStore::recent_games(int limit) {
    sql::Stmt s(db_, (std::string(GAME_COLUMNS) + "ORDER BY g.id DESC LIMIT ?1").c_str());
    s.bind(limit);
    std::vector<GameRecord> out;
    while (s.step())
        out.push_back(read_game(s));
    return out;
}

// An empty result means failure, with the reason in error. The folders are made here, but the
// database file itself is not: SqliteStore makes it when it opens the path to serve.
std::string default_store_path(std::string& error) {
    std::string base;
    // A relative XDG_STATE_HOME is ignored, as the XDG rules ask, and HOME is tried instead.
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') {
        base = x;
    } else if (const char* home = std::getenv("HOME"); home && home[0]) {
        base = std::string(home) + "/.local/state";
    } else {
        error = "neither XDG_STATE_HOME nor HOME is set; name the store with --db PATH";
        return {};
    }
    // Missing folders are made private to their owner, as the XDG layout asks.
    std::string dir;
    // mkdir makes one level at a time, so each prefix ending before a slash is tried in turn: for
    // /home/u/.local/state these are /home, /home/u, /home/u/.local and the whole path. Starting
    // at 1 skips the leading slash, which would give an empty name.
    for (size_t i = 1; i <= base.size(); ++i)
        if (i == base.size() || base[i] == '/') {
            dir = base.substr(0, i);
            // EEXIST is the usual answer for the upper folders and is not a failure. Folders that
            // exist keep their own mode.
            if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
                error = dir + ": " + std::strerror(errno);
                return {};
            }
        }
    dir = base + "/xqserver";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = dir + ": " + std::strerror(errno);
        return {};
    }
    return dir + "/xqserver.db";
}

} // namespace xq
