// The log's checkpoints on their own thread, asked for by the writer's commits.
#include "store/wal_checkpointer.h"

namespace xq {

WalCheckpointer::WalCheckpointer(sqlite3* writer, const std::string& path, int pages)
    : writer_(writer), pages_(pages), db_(path, false) {
    // A checkpoint waits for the disk whatever the writer's commits do.
    db_.exec("PRAGMA synchronous = FULL");
    thread_ = std::thread([this] { run(); });
    // Replaces SQLite's own checkpoints on commit.
    sqlite3_wal_hook(writer_, &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer() {
    sqlite3_wal_autocheckpoint(writer_, pages_);
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

int WalCheckpointer::checkpoints() const {
    std::lock_guard lock(mu_);
    return checkpoints_;
}

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char*, int pages) {
    auto* me = static_cast<WalCheckpointer*>(self);
    if (pages < me->pages_) return SQLITE_OK;
    bool finish = false;
    {
        std::lock_guard lock(me->mu_);
        if (me->copied_ && !me->running_) {
            me->copied_ = false;
            finish = true;
        } else if (!me->running_) {
            me->due_ = true;
        }
        // A log four times as long as asked: the copies are not keeping up; the writer does it.
        if (pages >= 4 * me->pages_) finish = true;
    }
    if (finish)
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else
        me->cv_.notify_one();
    return SQLITE_OK;
}

void WalCheckpointer::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return due_ || stopping_; });
        if (stopping_) return;
        due_ = false;
        running_ = true;
        lock.unlock();
        // PASSIVE: as much of the log as no reader still needs, without holding up the writer;
        // the writer starts the log again from its beginning once all of it is in the file. A
        // checkpoint that fails (busy, a full disk) is tried again at a later commit.
        sqlite3_wal_checkpoint_v2(db_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        running_ = false;
        copied_ = true;
        ++checkpoints_;
    }
}

} // namespace xq
