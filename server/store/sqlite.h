// A thin RAII wrapper over SQLite's C API: a connection, prepared statements with bound values
// (each text prepared once per connection and kept), and transactions that roll back unless
// committed, nested as savepoints inside one already open. Failures throw StoreError with
// SQLite's words.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/store.h"

namespace xq::sql {

class Db {
  public:
    Db() = default;
    // Opens (and with `create`, makes) the file; ":memory:" is a private database in memory.
    Db(const std::string& path, bool create);
    ~Db();
    Db(Db&& o) noexcept : db_(o.db_), kept_(std::move(o.kept_)) { o.db_ = nullptr; }
    Db& operator=(Db&& o) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs statements that return no rows (one statement is prepared once and kept).
    void exec(const char* sql);
    // Whether a transaction is open.
    bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
    // How long a statement waits for a lock another process holds before failing.
    void busy_timeout(int ms);
    int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
    int changes() const { return sqlite3_changes(db_); }
    sqlite3* raw() const { return db_; }
    // "database is locked", "file is not a database", ...
    std::string message() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

    // The prepared statement of sql, kept from an earlier use or prepared now (nullptr when it
    // cannot be, with the reason in message()); tail: whether text follows the first statement.
    sqlite3_stmt* take(const char* sql, bool& tail);
    // A statement done with, reset and kept for the next use of its text.
    void give_back(sqlite3_stmt* st);

  private:
    void forget_kept();
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> kept_;
};

class Stmt {
  public:
    Stmt(Db& db, const char* sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // Binds the values for ?1, ?2, ... in order.
    template <typename... T> Stmt& bind(const T&... values) {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        int i = 0;
        (bind_one(++i, values), ...);
        return *this;
    }
    // Steps once: true while there is a row to read.
    bool step();
    // Steps to the end (a statement that returns no rows).
    void run();
    // No more rows are wanted. A statement left with rows to give holds its snapshot: one that
    // is still stepping when its transaction commits keeps the checkpoint after that commit
    // from copying the transaction's pages, and a log never copied whole grows without end.
    void done();

    int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    bool null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    std::string text(int col) const;

  private:
    void bind_one(int i, int64_t v);
    void bind_one(int i, int v) { bind_one(i, int64_t(v)); }
    void bind_one(int i, std::string_view v);
    void bind_one(int i, const std::string& v) { bind_one(i, std::string_view(v)); }
    void bind_one(int i, const char* v) { bind_one(i, std::string_view(v)); }
    void bind_one(int i, std::nullopt_t);
    template <typename T> void bind_one(int i, const std::optional<T>& v) {
        if (v)
            bind_one(i, *v);
        else
            bind_one(i, std::nullopt);
    }
    void check(int rc) const;

    Db& db_;
    sqlite3_stmt* st_ = nullptr;
};

// BEGIN IMMEDIATE on construction (the write lock is taken up front, so a busy database fails
// here, not halfway); ROLLBACK on destruction unless commit() ran. Inside a transaction already
// open (a batch of jobs), a savepoint instead, released by commit() and rolled back to otherwise.
class Transaction {
  public:
    explicit Transaction(Db& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Db& db_;
    const bool nested_;
    bool open_ = true;
};

} // namespace xq::sql
