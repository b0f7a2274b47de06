// Games in progress and adjourned in the SQLite store: their rows and their moves, each write a
// transaction committed before it returns.
#include "store/sqlite_store.h"

namespace xq {

namespace {

constexpr const char* LIVE_COLUMNS =
    "SELECT l.id, l.key, r.handle, b.handle, l.base_s, l.increment_s, l.level, l.start_fen, "
    "l.started, l.red_ms, l.black_ms, l.state, l.reason, l.adjourned_at, "
    "(SELECT count(*) FROM live_moves m WHERE m.game = l.id) FROM live_games l "
    "JOIN accounts r ON r.id = l.red JOIN accounts b ON b.id = l.black ";

LiveGameRow read_live(const sql::Stmt& s) {
    LiveGameRow g;
    g.id = s.integer(0);
    g.key = s.text(1);
    g.red = s.text(2);
    g.black = s.text(3);
    g.base_s = int(s.integer(4));
    g.increment_s = int(s.integer(5));
    g.level = int(s.integer(6));
    g.start_fen = s.text(7);
    g.started = s.integer(8);
    g.red_ms = s.integer(9);
    g.black_ms = s.integer(10);
    g.state = s.text(11);
    g.reason = s.text(12);
    g.adjourned_at = s.integer(13);
    g.plies = int(s.integer(14));
    return g;
}

} // namespace

void SqliteStore::open_live(const LiveGameRow& g) {
    if (g.key.empty()) throw StoreError("a live game needs its key");
    sql::Transaction t(db_);
    sql::Stmt s(db_, "INSERT INTO live_games (key, red, black, base_s, increment_s, level, "
                     "start_fen, started, red_ms, black_ms) VALUES (?1, (SELECT id FROM "
                     "accounts WHERE handle = ?2), (SELECT id FROM accounts WHERE handle = ?3), "
                     "?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT (key) DO NOTHING");
    s.bind(g.key, g.red, g.black, g.base_s, g.increment_s, g.level, g.start_fen, g.started,
           g.red_ms, g.black_ms)
        .run();
    t.commit();
}

void SqliteStore::append_moves(const std::string& key, int first_ply,
                               const std::vector<StoredMove>& moves) {
    // A move's commit is in the WAL before this returns, so a killed process loses none; it
    // does not wait for the disk (synchronous NORMAL), so a power cut may lose the last moves
    // of the last moments. A game's end, an account, a rating still wait for it. Inside a batch
    // the batch has chosen how its commit waits.
    struct Relaxed {
        sql::Db& db;
        const bool on = !db.in_transaction();
        explicit Relaxed(sql::Db& d) : db(d) {
            if (on) db.exec("PRAGMA synchronous = NORMAL");
        }
        ~Relaxed() {
            try {
                if (on) db.exec("PRAGMA synchronous = FULL");
            } catch (const StoreError&) {
            }
        }
    } relaxed{db_};
    sql::Transaction t(db_);
    sql::Stmt game(db_, "SELECT id FROM live_games WHERE key = ?1");
    if (!game.bind(key).step()) throw StoreError("no live game " + key);
    const int64_t id = game.integer(0);
    game.done();
    sql::Stmt move(db_, "INSERT OR REPLACE INTO live_moves (game, ply, move, red_ms, black_ms) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
    for (size_t i = 0; i < moves.size(); ++i)
        move.bind(id, int64_t(first_ply) + int64_t(i), moves[i].text, moves[i].red_ms,
                  moves[i].black_ms)
            .run();
    t.commit();
}

void SqliteStore::truncate_moves(const std::string& key, int plies) {
    sql::Transaction t(db_);
    sql::Stmt s(db_, "DELETE FROM live_moves WHERE game = (SELECT id FROM live_games WHERE key "
                     "= ?1) AND ply > ?2");
    s.bind(key, plies).run();
    t.commit();
}

void SqliteStore::adjourn(const std::string& key, const std::string& reason, int64_t when,
                          int64_t red_ms, int64_t black_ms) {
    sql::Transaction t(db_);
    sql::Stmt s(db_, "UPDATE live_games SET state = 'adjourned', reason = ?2, adjourned_at = ?3, "
                     "red_ms = ?4, black_ms = ?5 WHERE key = ?1");
    s.bind(key, reason, when, red_ms, black_ms).run();
    t.commit();
}

void SqliteStore::resume(const std::string& key) {
    sql::Transaction t(db_);
    sql::Stmt s(db_, "UPDATE live_games SET state = 'live' WHERE key = ?1");
    s.bind(key).run();
    t.commit();
}

void SqliteStore::drop_live(const std::string& key) {
    sql::Transaction t(db_);
    sql::Stmt s(db_, "DELETE FROM live_games WHERE key = ?1");
    s.bind(key).run();
    t.commit();
}

std::optional<LiveGameRow> SqliteStore::live_game(const std::string& key) {
    sql::Stmt s(db_, (std::string(LIVE_COLUMNS) + "WHERE l.key = ?1").c_str());
    if (!s.bind(key).step()) return std::nullopt;
    LiveGameRow g = read_live(s);
    g.moves = moves_of("live_moves", g.id);
    return g;
}

std::vector<LiveGameRow> SqliteStore::live_games(const char* where,
                                                 const std::function<void(sql::Stmt&)>& bind) {
    sql::Stmt s(db_, (std::string(LIVE_COLUMNS) + where + " ORDER BY l.id").c_str());
    bind(s);
    std::vector<LiveGameRow> out;
    while (s.step())
        out.push_back(read_live(s));
    return out;
}

std::vector<LiveGameRow> SqliteStore::adjourned(std::string_view handle) {
    return live_games("WHERE l.state = 'adjourned' AND (r.handle = ?1 OR b.handle = ?1)",
                      [&](sql::Stmt& s) { s.bind(handle); });
}

std::vector<LiveGameRow> SqliteStore::in_progress() {
    return live_games("WHERE l.state = 'live'", [](sql::Stmt&) {});
}

std::vector<LiveGameRow> SqliteStore::adjourned_before(int64_t when) {
    return live_games("WHERE l.state = 'adjourned' AND l.adjourned_at < ?1",
                      [&](sql::Stmt& s) { s.bind(when); });
}

} // namespace xq
