// Where the loaded server keeps its store and how it hashes passwords: in memory with cheap
// hashes by default (as CI runs it), or in a file of its own with the real hashes when
// PEMRA_LOAD_STORE=file and PEMRA_LOAD_HASH=real say so (tools/load sets both).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server_process.h"

namespace stress {

class LoadStore {
  public:
    LoadStore() {
        const char* store = std::getenv("PEMRA_LOAD_STORE");
        const char* hash = std::getenv("PEMRA_LOAD_HASH");
        real_hash_ = hash && std::string(hash) == "real";
        if (store && std::string(store) == "file") {
            char dir[] = "/tmp/xqloadXXXXXX";
            if (mkdtemp(dir)) dir_ = dir;
        }
    }
    ~LoadStore() {
        if (dir_.empty()) return;
        for (const char* f : {"/load.db", "/load.db-wal", "/load.db-shm"})
            std::remove((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }
    LoadStore(const LoadStore&) = delete;
    LoadStore& operator=(const LoadStore&) = delete;

    // The server's arguments for it, and how it hashes.
    void apply(ServerProcess& server, std::vector<std::string>& args) const {
        server.fast_hash = !real_hash_;
        if (!dir_.empty()) args.insert(args.end(), {"--db", dir_ + "/load.db"});
    }
    bool real_hash() const { return real_hash_; }
    std::string describe() const {
        return std::string(dir_.empty() ? "store in memory" : "store in a file") +
               (real_hash_ ? ", real password hashes" : ", cheap password hashes");
    }

  private:
    std::string dir_;
    bool real_hash_ = false;
};

} // namespace stress
