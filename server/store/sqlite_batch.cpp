// The SQLite store's batches: the jobs that queued up meanwhile in one transaction, each in a
// savepoint, committed once (and waiting for the disk only when one of them needs it).
#include "store/sqlite_store.h"

namespace xq {

namespace {

class SqliteBatch final : public StoreBatch {
  public:
    SqliteBatch(sql::Db& db, bool wait_for_disk) : db_(db), relaxed_(!wait_for_disk) {
        // The level of a commit cannot change inside its transaction: it is chosen before.
        if (relaxed_) db_.exec("PRAGMA synchronous = NORMAL");
        try {
            db_.exec("BEGIN IMMEDIATE");
        } catch (const StoreError&) {
            end();
            throw;
        }
    }
    ~SqliteBatch() override { end(); }
    SqliteBatch(const SqliteBatch&) = delete;
    SqliteBatch& operator=(const SqliteBatch&) = delete;

    bool run(const std::function<bool()>& job) override {
        try {
            db_.exec("SAVEPOINT job");
            const bool ok = job();
            // A full disk, an I/O error and the like end the whole transaction.
            if (!db_.in_transaction()) return false;
            if (!ok) db_.exec("ROLLBACK TO job");
            db_.exec("RELEASE job");
            return true;
        } catch (const StoreError&) {
            return false;
        }
    }

    bool commit() override {
        try {
            db_.exec("COMMIT");
            return true;
        } catch (const StoreError&) {
            return false;
        }
    }

  private:
    // Rolls back what was not committed; the calls after the batch wait for the disk again.
    void end() {
        try {
            if (db_.in_transaction()) db_.exec("ROLLBACK");
        } catch (const StoreError&) {
        }
        try {
            if (relaxed_) db_.exec("PRAGMA synchronous = FULL");
        } catch (const StoreError&) {
        }
    }
    sql::Db& db_;
    const bool relaxed_;
};

} // namespace

std::unique_ptr<StoreBatch> SqliteStore::batch(bool wait_for_disk, int attempt) {
    // A lost batch is not tried again as one: its jobs then run each on its own.
    if (attempt > 0 || db_.in_transaction()) return nullptr;
    try {
        return std::make_unique<SqliteBatch>(db_, wait_for_disk);
    } catch (const StoreError&) {
        return nullptr;
    }
}

} // namespace xq
