// The far end of the program's COM port in a test: a TCP listener on the loopback address.
#pragma once

#include <cstdint>
#include <string>

namespace e2e {

class TcpPeer {
  public:
    TcpPeer() = default;
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. The address is reusable at once.
    bool listen(uint16_t port = 0);
    uint16_t port() const { return port_; }
    // The wiring text for the program: "tcp:127.0.0.1:PORT".
    std::string wiring() const;

    // Waits up to timeout_ms for the program to connect. True once a connection is held.
    bool accept(int timeout_ms);
    bool connected() const { return conn_ >= 0; }

    bool send(const std::string& bytes);
    // Everything received on the current connection and not cleared yet.
    const std::string& received();
    void clear_received() { received_.clear(); }
    // Waits until what was received contains expected. Also false when the program closed.
    bool wait_for_bytes(const std::string& expected, int timeout_ms);
    // True once the program has closed its end (reads what is there meanwhile).
    bool peer_closed();

    // Closes the connection, keeping the listener.
    void close_connection();
    // Closes the connection and the listener.
    void close();
    // Listens again on the port used before.
    bool relisten() { return listen(port_); }

  private:
    // Reads what is there, waiting at most timeout_ms for it. False once the far end closed.
    bool pump(int timeout_ms);

    int listener_ = -1;
    int conn_ = -1;
    bool eof_ = false;
    uint16_t port_ = 0;
    std::string received_;
};

// Makes bytes readable in failure messages: printable ASCII as it is, the rest as \xNN.
std::string escape_bytes(const std::string& bytes);

} // namespace e2e
