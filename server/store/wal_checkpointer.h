// Checkpoints of an SQLite file's write-ahead log mostly on a thread of their own, so that the
// connection that writes (the store's worker) seldom stops long to copy the log into the file
// and wait for the disk.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "store/sqlite.h"

namespace xq {

class WalCheckpointer {
  public:
    // Takes over the checkpoints of writer, a connection to the file at path in WAL mode. Once
    // the log holds `pages` pages a second connection copies it into the file, beside the
    // writer's commits; that copy cannot catch up with a writer that goes on committing, so the
    // writer's next commit after it copies what little came meanwhile itself, and the log then
    // starts again from its beginning. Throws StoreError when the second connection cannot be
    // opened.
    WalCheckpointer(sqlite3* writer, const std::string& path, int pages = 1000);
    // Gives the checkpoints back to the writer (SQLite's own, on its commits).
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Checkpoints run so far (for tests).
    int checkpoints() const;

  private:
    static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
    void run();

    sqlite3* writer_;
    const int pages_;
    sql::Db db_; // the checkpoints' own connection, used on their thread only
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool due_ = false, running_ = false, stopping_ = false;
    bool copied_ = false; // a copy finished since the writer last finished one itself
    int checkpoints_ = 0;
    std::thread thread_;
};

} // namespace xq
