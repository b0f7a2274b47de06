// The store in a PostgreSQL database through libpq: the schema with its migrations in a version
// table, prepared statements, and every call retried over a new connection when the old one is
// lost, without writing a finished game twice (its key says it is there already).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/store.h"

namespace xq {

// The schema this build writes; a database of a later version is refused.
constexpr int PG_SCHEMA_VERSION = 4;

class PgStore final : public Store {
  public:
    // Connects with any connection string libpq accepts (a postgresql:// URI, passed whole) and
    // brings the schema up to date. A database that cannot be reached or used throws StoreError
    // with one line saying why; the caller names it. retry_for: how long a call goes on trying
    // to reconnect after the connection was lost before it fails.
    explicit PgStore(const std::string& conninfo,
                     std::chrono::milliseconds retry_for = std::chrono::seconds(30));
    ~PgStore() override;
    PgStore(const PgStore&) = delete;
    PgStore& operator=(const PgStore&) = delete;

    // One transaction for the batch, a savepoint for each job; a batch cut by a lost connection
    // is run again whole over a new one (its calls then find what a commit whose answer was
    // lost kept, as a retried call does) until retry_for has passed since the first was lost.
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

    // How many times a call had to connect again (for tests and the log).
    int reconnects() const { return reconnects_; }
    // The server's process id of the connection in use (tests end it to cut the line).
    int backend_pid() const;

    struct Conn; // libpq's connection with its prepared statements
    // A batch open on the connection: which try it is, and whether the connection was lost in it.
    struct Batching {
        int attempt = 0;
        bool lost = false;
    };

  private:
    friend class PgBatch;
    // The rows a statement over live games gives, without moves.
    std::vector<LiveGameRow> live_rows(const char* statement,
                                       const std::vector<std::string>& params);
    // Runs op, connecting again and running it again while the connection is lost, until
    // retry_for has passed. attempt counts from 0.
    template <class F> auto retried(F op);
    void connect();
    void migrate();
    void prepare();

    std::string conninfo_;
    std::chrono::milliseconds retry_for_;
    std::unique_ptr<Conn> conn_;
    int reconnects_ = 0;
    Batching* batching_ = nullptr; // while a batch is open: its calls are not retried one by one
    std::chrono::steady_clock::time_point batch_give_up_;
    std::string batch_lost_why_;
};

// The LISTEN channel on which server hears what other servers send it.
std::string server_channel(const std::string& server);

// Whether a --db value names a PostgreSQL database rather than an SQLite file.
bool is_pg_url(std::string_view db);
// The connection string as it may be shown: a password in it replaced by "***".
std::string redacted_conninfo(const std::string& conninfo);

} // namespace xq
