// The store in one SQLite file: WAL journal, foreign keys, the schema's version in
// PRAGMA user_version with forward migrations run when the file is opened.
#pragma once

#include <memory>
#include <string>

#include "store/sqlite.h"
#include "store/store.h"
#include "store/wal_checkpointer.h"

namespace xq {

// The schema this build writes; a file of a later version is refused.
constexpr int SCHEMA_VERSION = 5;

class SqliteStore final : public Store {
  public:
    // Opens or makes the file (its folder must exist) and brings its schema up to date;
    // ":memory:" gives an empty store that lives as long as the object. A file that cannot be
    // used (missing folder, no permission, not a database, locked by another process, written
    // by a later version, taken by another server) throws StoreError with one line saying why;
    // the caller names the path.
    // READ is for tools beside a running server (--export-pgn): the file must exist, is not
    // taken for this process alone, and its schema is not migrated.
    enum class Use { SERVE, READ };
    explicit SqliteStore(const std::string& path, Use use = Use::SERVE);
    ~SqliteStore() override;

    std::unique_ptr<StoreBatch> batch(bool wait_for_disk, int attempt) override;
    std::optional<Account> account(std::string_view handle) override;
    bool add_account(const Account& a) override;
    void set_hash(std::string_view handle, const std::string& hash) override;
    void set_last_login(std::string_view handle, int64_t when) override;
    FinishedGame finish_game(const GameRecord& g) override;
    std::vector<GameRecord> history(std::string_view handle, int limit) override;
    std::optional<GameRecord> game(int64_t id) override;
    void each_game(const std::function<void(const GameRecord&)>& f) override;
    std::vector<Account> top_ratings(int limit) override;
    std::vector<GameRecord> recent_games(int limit) override;
    std::optional<std::string> claim_session(std::string_view handle, const std::string& server,
                                             int lease_s) override;
    void renew_sessions(const std::string& server, int lease_s) override;
    void release_session(std::string_view handle, const std::string& server) override;
    void release_server(const std::string& server) override;
    std::vector<Session> sessions() override;
    std::optional<std::string> session_server(std::string_view handle) override;
    bool notify_server(const std::string& server, const std::string& payload) override;
    int add_event(std::string_view kind, const std::string& key, int window_s) override;
    int count_events(std::string_view kind, const std::string& key, int window_s) override;
    void open_live(const LiveGameRow& g) override;
    void append_moves(const std::string& key, int first_ply,
                      const std::vector<StoredMove>& moves) override;
    void truncate_moves(const std::string& key, int plies) override;
    void adjourn(const std::string& key, const std::string& reason, int64_t when, int64_t red_ms,
                 int64_t black_ms) override;
    void resume(const std::string& key) override;
    void drop_live(const std::string& key) override;
    std::optional<LiveGameRow> live_game(const std::string& key) override;
    std::vector<LiveGameRow> adjourned(std::string_view handle) override;
    std::vector<LiveGameRow> in_progress() override;
    std::vector<LiveGameRow> adjourned_before(int64_t when) override;

  private:
    void migrate();
    // The file's schema version, refused when newer than this build's.
    int64_t check_version();
    // The moves of game `id` in `table` (moves, or live_moves), in order.
    std::vector<StoredMove> moves_of(const char* table, int64_t id);
    // Live games chosen by `where` (over live_games l), oldest first, without moves.
    std::vector<LiveGameRow> live_games(const char* where,
                                        const std::function<void(sql::Stmt&)>& bind);

    sql::Db db_;
    int owner_fd_ = -1;                             // held with flock: one server per file
    std::unique_ptr<WalCheckpointer> checkpointer_; // a served file's log's checkpoints
};

// Where the store lives when --db is not given: $XDG_STATE_HOME/xqserver/xqserver.db, or
// ~/.local/state/xqserver/xqserver.db. The folder is made (mode 0700) when missing; on failure
// returns empty and says why in `error`.
std::string default_store_path(std::string& error);

} // namespace xq
