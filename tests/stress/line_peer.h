// The far end of the program's COM port for the fault and load tests: a loopback TCP listener
// whose connection can be closed, reset or left silent, and whose sending never blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace stress {

class LinePeer {
  public:
    LinePeer() = default;
    ~LinePeer();
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one, later calls reuse the first port.
    bool listen(uint16_t port = 0);
    uint16_t port() const { return port_; }
    std::string wiring() const; // "tcp:127.0.0.1:PORT"
    // Stops listening: connection attempts are refused until listen() again.
    void stop_listening();

    // Takes a waiting connection without blocking. True once one is held.
    bool accept_now();
    bool connected() const { return conn_ >= 0; }
    // A further connection waits to be accepted.
    bool connection_waiting() const;

    // Hands the kernel what it takes now; returns how many bytes it took.
    size_t send_some(std::string_view bytes);
    // Sends everything, waiting at most timeout_ms for room (for small texts that fit into
    // the socket buffers at once).
    bool send_all(std::string_view bytes, int timeout_ms = 2000);
    // Bytes handed to the kernel and not yet acknowledged by the program's side.
    int unacknowledged() const;

    // What the program sent since the last call, without blocking.
    std::string take_received();

    // The kernel's view of every loopback socket on the peer's port (state, send and receive
    // queues), for failure messages.
    std::string kernel_view() const;

    // The ends of a connection: an orderly close (FIN after every queued byte) or a reset
    // (RST, queued bytes thrown away).
    void close_connection();
    void reset_connection();

  private:
    int listener_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
};

} // namespace stress
