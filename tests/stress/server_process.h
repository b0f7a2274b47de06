// The bundled game server as a child process of the test: started on a free loopback port,
// its address read from its first line, its memory read from the kernel, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace stress {

class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `binary` with `args` (after "--port 0") and waits up to timeout_ms for its
    // "listening on HOST:PORT". False with a message in `error` otherwise.
    bool start(const std::string& binary, const std::vector<std::string>& args, int timeout_ms,
               std::string& error);
    // Password hashes as cheap as the server allows (the default), or as it makes them for
    // real accounts.
    bool fast_hash = true;
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    // Still running (reaps it when it has ended).
    bool running();
    // SIGTERM, then waits up to timeout_ms; the exit status, or -1 when killed or still there.
    int stop(int timeout_ms);

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    int status_ = -1;
    bool reaped_ = false;
};

} // namespace stress
