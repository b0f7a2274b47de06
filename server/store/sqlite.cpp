// The SQLite wrapper: every failing call becomes a StoreError carrying SQLite's message.
#include "store/sqlite.h"

namespace xq::sql {

using xq::StoreError;

Db::Db(const std::string& path, bool create) {
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(why);
    }
}

Db::~Db() {
    forget_kept();
    sqlite3_close(db_);
}

Db& Db::operator=(Db&& o) noexcept {
    if (this != &o) {
        forget_kept();
        sqlite3_close(db_);
        db_ = o.db_;
        kept_ = std::move(o.kept_);
        o.db_ = nullptr;
        o.kept_.clear();
    }
    return *this;
}

void Db::forget_kept() {
    for (auto& [sql, st] : kept_)
        sqlite3_finalize(st);
    kept_.clear();
}

sqlite3_stmt* Db::take(const char* sql, bool& tail) {
    tail = false;
    if (const auto it = kept_.find(sql); it != kept_.end()) {
        sqlite3_stmt* st = it->second;
        kept_.erase(it);
        return st;
    }
    sqlite3_stmt* st = nullptr;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, &rest) != SQLITE_OK) return nullptr;
    while (rest && (*rest == ' ' || *rest == '\n' || *rest == '\t' || *rest == ';'))
        ++rest;
    tail = rest && *rest;
    return st;
}

void Db::give_back(sqlite3_stmt* st) {
    if (!st) return;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    // The same text in use twice at once (a statement run inside another's loop) keeps one.
    if (!kept_.emplace(sqlite3_sql(st), st).second) sqlite3_finalize(st);
}

void Db::exec(const char* sql) {
    bool tail = false;
    sqlite3_stmt* st = take(sql, tail);
    if (st && !tail) {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            std::string why = message();
            give_back(st);
            throw StoreError(why);
        }
        give_back(st);
        return;
    }
    // Several statements (a migration): run as they come, kept by nobody.
    sqlite3_finalize(st);
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : message();
        sqlite3_free(err);
        throw StoreError(why);
    }
}

void Db::busy_timeout(int ms) {
    sqlite3_busy_timeout(db_, ms);
}

Stmt::Stmt(Db& db, const char* sql) : db_(db) {
    bool tail = false;
    st_ = db.take(sql, tail);
    if (!st_) throw StoreError(db.message());
}

Stmt::~Stmt() {
    db_.give_back(st_);
}

void Stmt::check(int rc) const {
    if (rc != SQLITE_OK) throw StoreError(db_.message());
}

void Stmt::bind_one(int i, int64_t v) {
    check(sqlite3_bind_int64(st_, i, v));
}

void Stmt::bind_one(int i, std::string_view v) {
    check(sqlite3_bind_text(st_, i, v.data(), int(v.size()), SQLITE_TRANSIENT));
}

void Stmt::bind_one(int i, std::nullopt_t) {
    check(sqlite3_bind_null(st_, i));
}

bool Stmt::step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string why = db_.message();
    sqlite3_reset(st_);
    throw StoreError(why);
}

void Stmt::done() {
    sqlite3_reset(st_);
}

void Stmt::run() {
    while (step()) {
    }
}

std::string Stmt::text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return p ? std::string(p, size_t(sqlite3_column_bytes(st_, col))) : std::string();
}

Transaction::Transaction(Db& db) : db_(db), nested_(db.in_transaction()) {
    db_.exec(nested_ ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!open_) return;
    try {
        if (!nested_)
            db_.exec("ROLLBACK");
        else if (db_.in_transaction()) // an error may have ended the whole transaction
            db_.exec("ROLLBACK TO nested"), db_.exec("RELEASE nested");
    } catch (const StoreError&) {
    }
}

void Transaction::commit() {
    db_.exec(nested_ ? "RELEASE nested" : "COMMIT");
    open_ = false;
}

} // namespace xq::sql
