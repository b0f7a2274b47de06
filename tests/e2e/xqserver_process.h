// The bundled game server run for a test: started on a free loopback port, stopped at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pty_session.h"

namespace e2e {

class XqServerProcess {
  public:
    // Starts the server with its options (a free port is always asked for) and waits up to
    // timeout_ms for it to say where it listens.
    bool start(const std::string& binary, const std::vector<std::string>& options, int timeout_ms,
               std::string& error);
    uint16_t port() const { return port_; }
    // The wiring text for the program's COM port.
    std::string wiring() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    // What the server printed so far.
    const std::string& output();

  private:
    PtySession pty_; // ended with the object
    std::string output_;
    uint16_t port_ = 0;
};

} // namespace e2e
