// The PostgreSQL store: connection and reconnection, the schema's migrations, the statements.
#include "store/pg_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "text/text.h"

namespace xq {

namespace {

// Taken around migrations, so that servers started together do not both migrate.
constexpr const char* MIGRATION_LOCK = "SELECT pg_advisory_xact_lock(7391001)";

// Each entry brings the schema from version i to i + 1.
constexpr const char* MIGRATIONS[] = {
    R"(CREATE TABLE accounts (
           id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
           handle text NOT NULL,
           hash text NOT NULL,
           rating integer NOT NULL CHECK (rating BETWEEN 1 AND 9999),
           games integer NOT NULL DEFAULT 0,
           created bigint NOT NULL,
           last_login bigint NOT NULL DEFAULT 0);
       CREATE UNIQUE INDEX accounts_by_handle ON accounts (lower(handle));
       CREATE TABLE games (
           id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
           key text NOT NULL UNIQUE,
           red bigint NOT NULL REFERENCES accounts(id),
           black bigint NOT NULL REFERENCES accounts(id),
           red_rating integer NOT NULL,
           black_rating integer NOT NULL,
           red_after integer NOT NULL,
           black_after integer NOT NULL,
           result text NOT NULL CHECK (result IN ('1-0', '0-1', '1/2-1/2')),
           termination text NOT NULL,
           base_s integer NOT NULL,
           increment_s integer NOT NULL,
           level integer NOT NULL DEFAULT 0,
           started bigint NOT NULL,
           ended bigint NOT NULL,
           plies integer NOT NULL,
           start_fen text NOT NULL DEFAULT '');
       CREATE INDEX games_by_red ON games (red, id);
       CREATE INDEX games_by_black ON games (black, id);
       CREATE TABLE moves (
           game bigint NOT NULL REFERENCES games(id) ON DELETE CASCADE,
           ply integer NOT NULL,
           move text NOT NULL,
           red_ms bigint NOT NULL,
           black_ms bigint NOT NULL,
           PRIMARY KEY (game, ply));)",
    // Who is logged in where, for as long as the server renews its lease (seconds on the
    // database's clock).
    R"(CREATE TABLE sessions (
           handle text NOT NULL,
           server text NOT NULL,
           lease_until double precision NOT NULL);
       CREATE UNIQUE INDEX sessions_by_handle ON sessions (lower(handle));
       CREATE INDEX sessions_by_server ON sessions (server);)",
    // Games in progress and adjourned, with their moves as they are played.
    R"(CREATE TABLE live_games (
           id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
           key text NOT NULL UNIQUE,
           red bigint NOT NULL REFERENCES accounts(id),
           black bigint NOT NULL REFERENCES accounts(id),
           base_s integer NOT NULL,
           increment_s integer NOT NULL,
           level integer NOT NULL DEFAULT 0,
           start_fen text NOT NULL DEFAULT '',
           started bigint NOT NULL,
           red_ms bigint NOT NULL,
           black_ms bigint NOT NULL,
           state text NOT NULL DEFAULT 'live' CHECK (state IN ('live', 'adjourned')),
           reason text NOT NULL DEFAULT '',
           adjourned_at bigint NOT NULL DEFAULT 0);
       CREATE INDEX live_games_by_red ON live_games (red);
       CREATE INDEX live_games_by_black ON live_games (black);
       CREATE TABLE live_moves (
           game bigint NOT NULL REFERENCES live_games(id) ON DELETE CASCADE,
           ply integer NOT NULL,
           move text NOT NULL,
           red_ms bigint NOT NULL,
           black_ms bigint NOT NULL,
           PRIMARY KEY (game, ply));)",
    // Failed logins and registrations by address, counted alike by every server.
    R"(CREATE TABLE events (
           kind text NOT NULL,
           key text NOT NULL,
           at double precision NOT NULL);
       CREATE INDEX events_by_key ON events (kind, key, at);)",
};
static_assert(std::size(MIGRATIONS) == PG_SCHEMA_VERSION);

#define GAME_COLUMNS                                                                               \
    "SELECT g.id, r.handle, b.handle, g.red_rating, g.black_rating, g.red_after, g.black_after, "  \
    "g.result, g.termination, g.base_s, g.increment_s, g.level, g.started, g.ended, "              \
    "g.start_fen, g.plies FROM games g JOIN accounts r ON r.id = g.red "                           \
    "JOIN accounts b ON b.id = g.black "

#define LIVE_COLUMNS                                                                               \
    "SELECT l.id, l.key, r.handle, b.handle, l.base_s, l.increment_s, l.level, l.start_fen, "      \
    "l.started, l.red_ms, l.black_ms, l.state, l.reason, l.adjourned_at, (SELECT count(*) FROM "   \
    "live_moves m WHERE m.game = l.id) FROM live_games l JOIN accounts r ON r.id = l.red "         \
    "JOIN accounts b ON b.id = l.black "

// name, text: prepared once per connection.
constexpr std::pair<const char*, const char*> STATEMENTS[] = {
    {"account", "SELECT handle, hash, rating, games, created, last_login FROM accounts "
                "WHERE lower(handle) = lower($1)"},
    {"add_account", "INSERT INTO accounts (handle, hash, rating, games, created, last_login) "
                    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING"},
    {"set_hash", "UPDATE accounts SET hash = $2 WHERE lower(handle) = lower($1)"},
    {"set_last_login", "UPDATE accounts SET last_login = $2 WHERE lower(handle) = lower($1)"},
    // Both players' rows, locked in the order of their ids so that two games that share a
    // player (the built-in opponent) wait for each other rather than deadlock.
    {"lock_players", "SELECT id, lower(handle), rating FROM accounts WHERE lower(handle) IN "
                     "(lower($1), lower($2)) ORDER BY id FOR UPDATE"},
    {"known_game", "SELECT id, red_rating, black_rating, red_after, black_after FROM games "
                   "WHERE key = $1"},
    {"insert_game",
     "INSERT INTO games (key, red, black, red_rating, black_rating, red_after, black_after, "
     "result, termination, base_s, increment_s, level, started, ended, plies, start_fen) VALUES "
     "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) RETURNING id"},
    // Every move of a game in one statement: the texts and clocks as three arrays.
    {"insert_moves", "INSERT INTO moves (game, ply, move, red_ms, black_ms) SELECT $1, t.ply, "
                     "t.move, t.red_ms, t.black_ms FROM unnest($2::text[], $3::bigint[], "
                     "$4::bigint[]) WITH ORDINALITY AS t(move, red_ms, black_ms, ply)"},
    {"rate", "UPDATE accounts SET rating = CASE id WHEN $1 THEN $2::integer ELSE $4::integer "
             "END, games = games + 1 WHERE id IN ($1, $3)"},
    // The newest of each side's games through its index, so that the cost is the limit's.
    {"history",
     GAME_COLUMNS "WHERE g.id IN (SELECT id FROM (SELECT id FROM games WHERE red = (SELECT id "
                  "FROM accounts WHERE lower(handle) = lower($1)) ORDER BY id DESC LIMIT $2) r "
                  "UNION ALL SELECT id FROM (SELECT id FROM games WHERE black = (SELECT id FROM "
                  "accounts WHERE lower(handle) = lower($1)) ORDER BY id DESC LIMIT $2) b) "
                  "ORDER BY g.id DESC LIMIT $2"},
    {"game", GAME_COLUMNS "WHERE g.id = $1"},
    {"moves", "SELECT move, red_ms, black_ms FROM moves WHERE game = $1 ORDER BY ply"},
    {"all_games", GAME_COLUMNS "ORDER BY g.id"},
    {"claim_session",
     "INSERT INTO sessions (handle, server, lease_until) VALUES ($1, $2, extract(epoch FROM "
     "clock_timestamp()) + $3) ON CONFLICT (lower(handle)) DO UPDATE SET handle = "
     "excluded.handle, server = excluded.server, lease_until = excluded.lease_until WHERE "
     "sessions.server = excluded.server OR sessions.lease_until < extract(epoch FROM "
     "clock_timestamp()) RETURNING server"},
    {"session_holder", "SELECT server FROM sessions WHERE lower(handle) = lower($1)"},
    {"renew_sessions", "UPDATE sessions SET lease_until = extract(epoch FROM clock_timestamp()) "
                       "+ $2 WHERE server = $1"},
    {"release_session", "DELETE FROM sessions WHERE lower(handle) = lower($1) AND server = $2"},
    {"release_server", "DELETE FROM sessions WHERE server = $1"},
    {"sessions", "SELECT s.handle, s.server, coalesce(a.rating, 0) FROM sessions s LEFT JOIN "
                 "accounts a ON lower(a.handle) = lower(s.handle) WHERE s.lease_until >= "
                 "extract(epoch FROM clock_timestamp()) ORDER BY lower(s.handle)"},
    {"session_server", "SELECT server FROM sessions WHERE lower(handle) = lower($1) AND "
                       "lease_until >= extract(epoch FROM clock_timestamp())"},
    {"notify", "SELECT pg_notify($1, $2)"},
    // The old ones forgotten, this one added, the window's counted: one round trip.
    {"add_event",
     "WITH forgotten AS (DELETE FROM events WHERE kind = $1 AND key = $2 AND at < extract(epoch "
     "FROM clock_timestamp()) - $3), added AS (INSERT INTO events (kind, key, at) VALUES ($1, "
     "$2, extract(epoch FROM clock_timestamp()))) SELECT count(*) + 1 FROM events WHERE kind = "
     "$1 AND key = $2 AND at >= extract(epoch FROM clock_timestamp()) - $3"},
    {"count_events", "SELECT count(*) FROM events WHERE kind = $1 AND key = $2 AND at >= "
                     "extract(epoch FROM clock_timestamp()) - $3"},
    // The web view's lists: the rating list and the latest games of anyone.
    {"top_ratings", "SELECT handle, rating, games, created, last_login FROM accounts "
                    "WHERE games > 0 ORDER BY rating DESC, games DESC, lower(handle) LIMIT $1"},
    {"recent_games", GAME_COLUMNS "ORDER BY g.id DESC LIMIT $1"},
    {"open_live",
     "INSERT INTO live_games (key, red, black, base_s, increment_s, level, start_fen, started, "
     "red_ms, black_ms) VALUES ($1, (SELECT id FROM accounts WHERE lower(handle) = lower($2)), "
     "(SELECT id FROM accounts WHERE lower(handle) = lower($3)), $4, $5, $6, $7, $8, $9, $10) "
     "ON CONFLICT (key) DO NOTHING"},
    {"append_moves",
     "INSERT INTO live_moves (game, ply, move, red_ms, black_ms) SELECT (SELECT id FROM "
     "live_games WHERE key = $1), $2::integer + t.n - 1, t.move, t.red_ms, t.black_ms FROM "
     "unnest($3::text[], $4::bigint[], $5::bigint[]) WITH ORDINALITY AS t(move, red_ms, "
     "black_ms, n) ON CONFLICT (game, ply) DO UPDATE SET move = excluded.move, red_ms = "
     "excluded.red_ms, black_ms = excluded.black_ms"},
    {"live_known", "SELECT id FROM live_games WHERE key = $1"},
    {"truncate_moves", "DELETE FROM live_moves WHERE game = (SELECT id FROM live_games WHERE key "
                       "= $1) AND ply > $2"},
    {"adjourn", "UPDATE live_games SET state = 'adjourned', reason = $2, adjourned_at = $3, "
                "red_ms = $4, black_ms = $5 WHERE key = $1"},
    {"resume", "UPDATE live_games SET state = 'live' WHERE key = $1"},
    {"drop_live", "DELETE FROM live_games WHERE key = $1"},
    {"live_game", LIVE_COLUMNS "WHERE l.key = $1"},
    {"live_moves", "SELECT move, red_ms, black_ms FROM live_moves WHERE game = $1 ORDER BY ply"},
    {"adjourned", LIVE_COLUMNS "WHERE l.state = 'adjourned' AND (lower(r.handle) = lower($1) OR "
                               "lower(b.handle) = lower($1)) ORDER BY l.id"},
    {"in_progress", LIVE_COLUMNS "WHERE l.state = 'live' ORDER BY l.id"},
    {"adjourned_before",
     LIVE_COLUMNS "WHERE l.state = 'adjourned' AND l.adjourned_at < $1 ORDER BY l.id"},
};

// The connection is gone (or the server asks for the transaction again): the call is retried.
struct Lost {
    std::string why;
};

std::string first_line(const char* text) {
    std::string s = text ? text : "";
    if (const size_t nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
    return s.empty() ? "unknown error" : s;
}

// An SQL array literal of texts: each quoted, with quotes and backslashes escaped.
std::string text_array(const std::vector<StoredMove>& moves) {
    std::string out = "{";
    for (size_t i = 0; i < moves.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (const char c : moves[i].text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

template <class F> std::string number_array(const std::vector<StoredMove>& moves, F field) {
    std::string out = "{";
    for (size_t i = 0; i < moves.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(field(moves[i]));
    }
    return out + "}";
}

} // namespace

// A result that is cleared when it goes.
class PgResult {
  public:
    explicit PgResult(PGresult* r) : r_(r) {}
    ~PgResult() { PQclear(r_); }
    PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    int rows() const { return PQntuples(r_); }
    std::string text(int row, int col) const { return PQgetvalue(r_, row, col); }
    int64_t integer(int row, int col) const { return std::stoll(PQgetvalue(r_, row, col)); }
    int affected() const { return std::atoi(PQcmdTuples(r_)); }

  private:
    PGresult* r_;
};

struct PgStore::Conn {
    PGconn* c = nullptr;
    int depth = 0; // transactions open: the outer one, then savepoints
    ~Conn() { PQfinish(c); }

    // Throws Lost when the connection is gone or the server asks to try again, StoreError
    // otherwise.
    void check(PGresult* r, ExecStatusType want) const {
        if (PQresultStatus(r) == want) return;
        const std::string why = first_line(r ? PQresultErrorMessage(r) : PQerrorMessage(c));
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = state ? state : "";
        PQclear(r);
        // Serialisation failure, deadlock, the classes of a connection that went away (08:
        // connection exception; 57P: the server shutting down), and libpq's own errors, which
        // carry no code (the server closed the connection, ...): the server's always do.
        if (PQstatus(c) != CONNECTION_OK || code.empty() || code == "40001" || code == "40P01" ||
            code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0)
            throw Lost{why};
        throw StoreError(why);
    }
    void exec(const char* sql) {
        PGresult* r = PQexec(c, sql);
        check(r, PGRES_COMMAND_OK);
        PQclear(r);
    }
    PgResult query(const char* sql) {
        PGresult* r = PQexec(c, sql);
        check(r, PGRES_TUPLES_OK);
        return PgResult(r);
    }
    // A prepared statement with its parameters as text.
    PgResult run(const char* name, const std::vector<std::string>& params, bool rows) {
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const std::string& p : params)
            values.push_back(p.c_str());
        PGresult* r =
            PQexecPrepared(c, name, int(values.size()), values.data(), nullptr, nullptr, 0);
        check(r, rows ? PGRES_TUPLES_OK : PGRES_COMMAND_OK);
        return PgResult(r);
    }
};

namespace {

// A transaction that rolls back unless committed; a rollback on a lost connection is moot.
// Inside one already open (a batch), a savepoint.
class PgTransaction {
  public:
    explicit PgTransaction(PgStore::Conn& c) : c_(c), nested_(c.depth > 0) {
        c_.exec(nested_ ? "SAVEPOINT nested" : "BEGIN");
        ++c_.depth;
    }
    ~PgTransaction() {
        --c_.depth;
        if (open_ && PQstatus(c_.c) == CONNECTION_OK)
            PQclear(PQexec(c_.c, nested_ ? "ROLLBACK TO SAVEPOINT nested; RELEASE SAVEPOINT nested"
                                         : "ROLLBACK"));
    }
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    void commit() {
        open_ = false;
        c_.exec(nested_ ? "RELEASE SAVEPOINT nested" : "COMMIT");
    }

  private:
    PgStore::Conn& c_;
    const bool nested_;
    bool open_ = true;
};

std::string num(int64_t v) {
    return std::to_string(v);
}

GameRecord read_game(const PgResult& r, int row) {
    GameRecord g;
    g.id = r.integer(row, 0);
    g.red = r.text(row, 1);
    g.black = r.text(row, 2);
    g.red_rating = int(r.integer(row, 3));
    g.black_rating = int(r.integer(row, 4));
    g.red_after = int(r.integer(row, 5));
    g.black_after = int(r.integer(row, 6));
    g.result = r.text(row, 7);
    g.termination = r.text(row, 8);
    g.base_s = int(r.integer(row, 9));
    g.increment_s = int(r.integer(row, 10));
    g.level = int(r.integer(row, 11));
    g.started = r.integer(row, 12);
    g.ended = r.integer(row, 13);
    g.start_fen = r.text(row, 14);
    g.plies = int(r.integer(row, 15));
    return g;
}

LiveGameRow read_live(const PgResult& r, int row) {
    LiveGameRow g;
    g.id = r.integer(row, 0);
    g.key = r.text(row, 1);
    g.red = r.text(row, 2);
    g.black = r.text(row, 3);
    g.base_s = int(r.integer(row, 4));
    g.increment_s = int(r.integer(row, 5));
    g.level = int(r.integer(row, 6));
    g.start_fen = r.text(row, 7);
    g.started = r.integer(row, 8);
    g.red_ms = r.integer(row, 9);
    g.black_ms = r.integer(row, 10);
    g.state = r.text(row, 11);
    g.reason = r.text(row, 12);
    g.adjourned_at = r.integer(row, 13);
    g.plies = int(r.integer(row, 14));
    return g;
}

} // namespace

bool is_pg_url(std::string_view db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string redacted_conninfo(const std::string& conninfo) {
    std::string s = conninfo;
    // postgresql://user:password@host/...: the text between the first ':' after the scheme
    // and the '@' that ends the user part.
    if (const size_t scheme = s.find("://"); scheme != std::string::npos) {
        const size_t start = scheme + 3;
        const size_t at = s.find('@', start);
        const size_t slash = s.find('/', start);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            const size_t colon = s.find(':', start);
            if (colon != std::string::npos && colon < at)
                s.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=... as a parameter of the URI or a keyword of a connection string.
    for (size_t p = s.find("password="); p != std::string::npos; p = s.find("password=", p + 1)) {
        const size_t v = p + 9;
        size_t end = s.find_first_of("& ", v);
        if (end == std::string::npos) end = s.size();
        s.replace(v, end - v, "***");
    }
    return s;
}

PgStore::PgStore(const std::string& conninfo, std::chrono::milliseconds retry_for)
    : conninfo_(conninfo), retry_for_(retry_for) {
    try {
        connect();
        migrate();
        prepare();
    } catch (const Lost& l) {
        throw StoreError(l.why);
    }
}

PgStore::~PgStore() = default;

void PgStore::connect() {
    conn_.reset();
    auto c = std::make_unique<Conn>();
    // The string is handed over whole (expand_dbname); the application name says who we are
    // in pg_stat_activity unless the string names another.
    const char* keys[] = {"dbname", "fallback_application_name", nullptr};
    const char* values[] = {conninfo_.c_str(), "xqserver", nullptr};
    c->c = PQconnectdbParams(keys, values, 1);
    if (!c->c) throw StoreError("out of memory");
    if (PQstatus(c->c) != CONNECTION_OK) throw Lost{first_line(PQerrorMessage(c->c))};
    // Notices (a table that exists already, ...) are not the log's business.
    PQsetNoticeProcessor(
        c->c, [](void*, const char*) {}, nullptr);
    conn_ = std::move(c);
}

void PgStore::migrate() {
    Conn& c = *conn_;
    PgTransaction t(c);
    c.query(MIGRATION_LOCK);
    c.exec("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
    PgResult v = c.query("SELECT max(version) FROM schema_version");
    const std::string text = v.rows() ? v.text(0, 0) : "";
    const int64_t version = text.empty() ? 0 : std::stoll(text);
    if (version > PG_SCHEMA_VERSION)
        throw StoreError("written by a newer xqserver (schema version " + num(version) +
                         "; this one knows up to " + num(PG_SCHEMA_VERSION) + ")");
    for (int64_t i = version; i < PG_SCHEMA_VERSION; ++i)
        c.exec(MIGRATIONS[i]);
    if (version < PG_SCHEMA_VERSION) {
        c.exec("DELETE FROM schema_version");
        c.exec(("INSERT INTO schema_version VALUES (" + num(PG_SCHEMA_VERSION) + ")").c_str());
    }
    t.commit();
}

void PgStore::prepare() {
    for (const auto& [name, sql] : STATEMENTS) {
        PGresult* r = PQprepare(conn_->c, name, sql, 0, nullptr);
        conn_->check(r, PGRES_COMMAND_OK);
        PQclear(r);
    }
}

int PgStore::backend_pid() const {
    return conn_ ? PQbackendPID(conn_->c) : 0;
}

template <class F> auto PgStore::retried(F op) {
    using clock = std::chrono::steady_clock;
    // In a batch the whole batch is tried again, not the call alone.
    if (batching_) {
        if (batching_->lost || !conn_) throw StoreError("the connection to the database was lost");
        try {
            return op(*conn_, batching_->attempt);
        } catch (const Lost& l) {
            batching_->lost = true;
            batch_lost_why_ = l.why;
            throw StoreError("the connection to the database was lost: " + l.why);
        }
    }
    const auto give_up = clock::now() + retry_for_;
    auto pause = std::chrono::milliseconds(20);
    for (int attempt = 0;; ++attempt) {
        try {
            if (!conn_) {
                connect();
                prepare();
                ++reconnects_;
            }
            return op(*conn_, attempt);
        } catch (const Lost& l) {
            if (conn_ && PQstatus(conn_->c) != CONNECTION_OK) conn_.reset();
            if (clock::now() >= give_up) throw StoreError("the database is out of reach: " + l.why);
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(1000));
        }
    }
}

// The jobs of a batch in one transaction on the connection, each in a savepoint.
class PgBatch final : public StoreBatch {
  public:
    PgBatch(PgStore& s, int attempt) : s_(s) {
        state_.attempt = attempt;
        s_.batching_ = &state_;
        s_.conn_->depth = 1;
    }
    ~PgBatch() override {
        s_.batching_ = nullptr;
        if (!s_.conn_) return;
        s_.conn_->depth = 0;
        if (PQstatus(s_.conn_->c) != CONNECTION_OK)
            s_.conn_.reset();
        else if (!committed_)
            PQclear(PQexec(s_.conn_->c, "ROLLBACK"));
    }
    PgBatch(const PgBatch&) = delete;
    PgBatch& operator=(const PgBatch&) = delete;

    bool run(const std::function<bool()>& job) override {
        if (state_.lost || !s_.conn_) return false;
        try {
            // The last job's savepoint is let go in the same round trip (the commit lets go of
            // the last one).
            s_.conn_->exec(kept_ ? "RELEASE SAVEPOINT job; SAVEPOINT job" : "SAVEPOINT job");
            kept_ = false;
            const bool ok = job();
            if (state_.lost || !s_.conn_) return false;
            if (ok)
                kept_ = true;
            else
                s_.conn_->exec("ROLLBACK TO SAVEPOINT job; RELEASE SAVEPOINT job");
            return true;
        } catch (const Lost& l) {
            lost(l.why);
        } catch (const StoreError& e) {
            lost(e.what());
        }
        return false;
    }

    bool commit() override {
        if (state_.lost || !s_.conn_) return false;
        try {
            s_.conn_->exec("COMMIT");
            committed_ = true;
            return true;
        } catch (const Lost& l) {
            lost(l.why);
        } catch (const StoreError& e) {
            lost(e.what());
        }
        return false;
    }

  private:
    void lost(const std::string& why) {
        state_.lost = true;
        s_.batch_lost_why_ = why;
    }
    PgStore& s_;
    PgStore::Batching state_;
    bool committed_ = false;
    bool kept_ = false; // the last job's savepoint is still open
};

std::unique_ptr<StoreBatch> PgStore::batch(bool wait_for_disk, int attempt) {
    using clock = std::chrono::steady_clock;
    if (batching_) return nullptr;
    if (attempt == 0) {
        batch_give_up_ = clock::now() + retry_for_;
    } else {
        if (clock::now() >= batch_give_up_)
            throw StoreError("the database is out of reach: " + batch_lost_why_);
        std::this_thread::sleep_for(
            std::min(std::chrono::milliseconds(20) * (1 << std::min(attempt - 1, 6)),
                     std::chrono::milliseconds(1000)));
    }
    retried([&](Conn& c, int) {
        c.exec("BEGIN");
        // Moves alone: the commit does not wait for the database's disk (as append_moves).
        if (!wait_for_disk) c.exec("SET LOCAL synchronous_commit = off");
    });
    return std::make_unique<PgBatch>(*this, attempt);
}

std::optional<Account> PgStore::account(std::string_view handle) {
    return retried([&](Conn& c, int) -> std::optional<Account> {
        PgResult r = c.run("account", {std::string(handle)}, true);
        if (!r.rows()) return std::nullopt;
        return Account{r.text(0, 0),         r.text(0, 1),    int(r.integer(0, 2)),
                       int(r.integer(0, 3)), r.integer(0, 4), r.integer(0, 5)};
    });
}

bool PgStore::add_account(const Account& a) {
    return retried([&](Conn& c, int attempt) {
        PgResult r = c.run(
            "add_account",
            {a.handle, a.hash, num(a.rating), num(a.games), num(a.created), num(a.last_login)},
            false);
        if (r.affected() == 1) return true;
        // A retry after a commit whose answer was lost finds its own row: the same handle,
        // hash and time of creation.
        if (attempt == 0) return false;
        PgResult mine = c.run("account", {a.handle}, true);
        return mine.rows() && mine.text(0, 0) == a.handle && mine.text(0, 1) == a.hash &&
               mine.integer(0, 4) == a.created;
    });
}

void PgStore::set_hash(std::string_view handle, const std::string& hash) {
    retried([&](Conn& c, int) { c.run("set_hash", {std::string(handle), hash}, false); });
}

void PgStore::set_last_login(std::string_view handle, int64_t when) {
    retried([&](Conn& c, int) {
        c.run("set_last_login", {std::string(handle), num(when)}, false);
    });
}

FinishedGame PgStore::finish_game(const GameRecord& g) {
    if (g.key.empty()) throw StoreError("a finished game needs its key");
    return retried([&](Conn& c, int) {
        PgTransaction t(c);
        // The players' rows first: a retry of this game waits here for an earlier attempt
        // that may still hold them, and then sees whether that one was committed.
        PgResult players = c.run("lock_players", {g.red, g.black}, true);
        PgResult known = c.run("known_game", {g.key}, true);
        if (known.rows()) {
            t.commit();
            return FinishedGame{known.integer(0, 0), int(known.integer(0, 1)),
                                int(known.integer(0, 2)), int(known.integer(0, 3)),
                                int(known.integer(0, 4))};
        }
        int64_t id[2] = {0, 0};
        int before[2] = {0, 0};
        for (int row = 0; row < players.rows(); ++row)
            for (int side = 0; side < 2; ++side)
                if (players.text(row, 1) == lower(side ? g.black : g.red)) {
                    id[side] = players.integer(row, 0);
                    before[side] = int(players.integer(row, 2));
                }
        for (int side = 0; side < 2; ++side)
            if (!id[side]) throw StoreError("no account named " + (side ? g.black : g.red));
        const auto [red_after, black_after] = ratings_after(g.result, before[0], before[1]);
        PgResult game = c.run("insert_game",
                              {g.key, num(id[0]), num(id[1]), num(before[0]), num(before[1]),
                               num(red_after), num(black_after), g.result, g.termination,
                               num(g.base_s), num(g.increment_s), num(g.level), num(g.started),
                               num(g.ended), num(int64_t(g.moves.size())), g.start_fen},
                              true);
        const int64_t game_id = game.integer(0, 0);
        if (!g.moves.empty())
            c.run("insert_moves",
                  {num(game_id), text_array(g.moves),
                   number_array(g.moves, [](const StoredMove& m) { return m.red_ms; }),
                   number_array(g.moves, [](const StoredMove& m) { return m.black_ms; })},
                  false);
        c.run("rate", {num(id[0]), num(red_after), num(id[1]), num(black_after)}, false);
        c.run("drop_live", {g.key}, false);
        t.commit();
        return FinishedGame{game_id, before[0], before[1], red_after, black_after};
    });
}

std::vector<GameRecord> PgStore::history(std::string_view handle, int limit) {
    return retried([&](Conn& c, int) {
        PgResult r = c.run("history", {std::string(handle), num(limit)}, true);
        std::vector<GameRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(read_game(r, i));
        return out;
    });
}

std::optional<GameRecord> PgStore::game(int64_t id) {
    return retried([&](Conn& c, int) -> std::optional<GameRecord> {
        PgResult r = c.run("game", {num(id)}, true);
        if (!r.rows()) return std::nullopt;
        GameRecord g = read_game(r, 0);
        PgResult m = c.run("moves", {num(id)}, true);
        for (int i = 0; i < m.rows(); ++i)
            g.moves.push_back({m.text(i, 0), m.integer(i, 1), m.integer(i, 2)});
        return g;
    });
}

void PgStore::each_game(const std::function<void(const GameRecord&)>& f) {
    const std::vector<GameRecord> all = retried([&](Conn& c, int) {
        PgResult r = c.run("all_games", {}, true);
        std::vector<GameRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(read_game(r, i));
        return out;
    });
    for (const GameRecord& head : all)
        if (const std::optional<GameRecord> g = game(head.id)) f(*g);
}

std::optional<std::string> PgStore::claim_session(std::string_view handle,
                                                  const std::string& server, int lease_s) {
    return retried([&](Conn& c, int) -> std::optional<std::string> {
        for (int tries = 0; tries < 3; ++tries) {
            PgResult r = c.run("claim_session", {std::string(handle), server, num(lease_s)}, true);
            if (r.rows()) return std::nullopt;
            // Taken: by whom (unless it was let go meanwhile, when the claim is tried again).
            PgResult holder = c.run("session_holder", {std::string(handle)}, true);
            if (holder.rows()) return holder.text(0, 0);
        }
        return std::string();
    });
}

void PgStore::renew_sessions(const std::string& server, int lease_s) {
    retried([&](Conn& c, int) { c.run("renew_sessions", {server, num(lease_s)}, false); });
}

void PgStore::release_session(std::string_view handle, const std::string& server) {
    retried([&](Conn& c, int) { c.run("release_session", {std::string(handle), server}, false); });
}

void PgStore::release_server(const std::string& server) {
    retried([&](Conn& c, int) { c.run("release_server", {server}, false); });
}

std::vector<Session> PgStore::sessions() {
    return retried([&](Conn& c, int) {
        PgResult r = c.run("sessions", {}, true);
        std::vector<Session> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.text(i, 0), r.text(i, 1), int(r.integer(i, 2))});
        return out;
    });
}

std::optional<std::string> PgStore::session_server(std::string_view handle) {
    return retried([&](Conn& c, int) -> std::optional<std::string> {
        PgResult r = c.run("session_server", {std::string(handle)}, true);
        if (!r.rows()) return std::nullopt;
        return r.text(0, 0);
    });
}

bool PgStore::notify_server(const std::string& server, const std::string& payload) {
    retried([&](Conn& c, int) { c.run("notify", {server_channel(server), payload}, true); });
    return true;
}

void PgStore::open_live(const LiveGameRow& g) {
    if (g.key.empty()) throw StoreError("a live game needs its key");
    retried([&](Conn& c, int) {
        c.run("open_live",
              {g.key, g.red, g.black, num(g.base_s), num(g.increment_s), num(g.level), g.start_fen,
               num(g.started), num(g.red_ms), num(g.black_ms)},
              false);
    });
}

void PgStore::append_moves(const std::string& key, int first_ply,
                           const std::vector<StoredMove>& moves) {
    retried([&](Conn& c, int) {
        // The database has the move once this returns, whatever becomes of this server; the
        // commit does not wait for the database's own disk (a crash of the database itself may
        // lose its last moments of moves). In a batch, the batch's transaction is this one's.
        std::optional<PgTransaction> t;
        if (!batching_) {
            t.emplace(c);
            c.exec("SET LOCAL synchronous_commit = off");
        }
        if (!c.run("live_known", {key}, true).rows()) throw StoreError("no live game " + key);
        c.run("append_moves",
              {key, num(first_ply), text_array(moves),
               number_array(moves, [](const StoredMove& m) { return m.red_ms; }),
               number_array(moves, [](const StoredMove& m) { return m.black_ms; })},
              false);
        if (t) t->commit();
    });
}

void PgStore::truncate_moves(const std::string& key, int plies) {
    retried([&](Conn& c, int) { c.run("truncate_moves", {key, num(plies)}, false); });
}

void PgStore::adjourn(const std::string& key, const std::string& reason, int64_t when,
                      int64_t red_ms, int64_t black_ms) {
    retried([&](Conn& c, int) {
        c.run("adjourn", {key, reason, num(when), num(red_ms), num(black_ms)}, false);
    });
}

void PgStore::resume(const std::string& key) {
    retried([&](Conn& c, int) { c.run("resume", {key}, false); });
}

void PgStore::drop_live(const std::string& key) {
    retried([&](Conn& c, int) { c.run("drop_live", {key}, false); });
}

std::optional<LiveGameRow> PgStore::live_game(const std::string& key) {
    return retried([&](Conn& c, int) -> std::optional<LiveGameRow> {
        PgResult r = c.run("live_game", {key}, true);
        if (!r.rows()) return std::nullopt;
        LiveGameRow g = read_live(r, 0);
        PgResult m = c.run("live_moves", {num(g.id)}, true);
        for (int i = 0; i < m.rows(); ++i)
            g.moves.push_back({m.text(i, 0), m.integer(i, 1), m.integer(i, 2)});
        return g;
    });
}

std::vector<LiveGameRow> PgStore::live_rows(const char* statement,
                                            const std::vector<std::string>& params) {
    return retried([&](Conn& c, int) {
        PgResult r = c.run(statement, params, true);
        std::vector<LiveGameRow> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(read_live(r, i));
        return out;
    });
}

std::vector<LiveGameRow> PgStore::adjourned(std::string_view handle) {
    return live_rows("adjourned", {std::string(handle)});
}

std::vector<LiveGameRow> PgStore::in_progress() {
    return live_rows("in_progress", {});
}

std::vector<LiveGameRow> PgStore::adjourned_before(int64_t when) {
    return live_rows("adjourned_before", {num(when)});
}

int PgStore::add_event(std::string_view kind, const std::string& key, int window_s) {
    return retried([&](Conn& c, int) {
        return int(c.run("add_event", {std::string(kind), key, num(window_s)}, true).integer(0, 0));
    });
}

int PgStore::count_events(std::string_view kind, const std::string& key, int window_s) {
    return retried([&](Conn& c, int) {
        return int(
            c.run("count_events", {std::string(kind), key, num(window_s)}, true).integer(0, 0));
    });
}

std::string server_channel(const std::string& server) {
    return "xqserver " + server;
}

std::vector<Account> PgStore::top_ratings(int limit) {
    return retried([&](Conn& c, int) {
        PgResult r = c.run("top_ratings", {num(limit)}, true);
        std::vector<Account> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.text(i, 0),
                           {},
                           int(r.integer(i, 1)),
                           int(r.integer(i, 2)),
                           r.integer(i, 3),
                           r.integer(i, 4)});
        return out;
    });
}

std::vector<GameRecord> PgStore::recent_games(int limit) {
    return retried([&](Conn& c, int) {
        PgResult r = c.run("recent_games", {num(limit)}, true);
        std::vector<GameRecord> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back(read_game(r, i));
        return out;
    });
}

} // namespace xq
