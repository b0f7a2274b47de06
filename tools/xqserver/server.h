// The network side of the server: a listening TCP socket and its clients, served by one poll()
// loop that also watches the built-in opponent and the password hasher. Input and output per client
// are bounded: an overlong line is dropped, and a client that does not read its output is
// disconnected.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "line_reader.h"
#include "lobby.h"

namespace xq {

struct ServerOptions {
    std::string bind = "127.0.0.1";
    int port = 5123;
    bool echo = false; // echo what clients type, for terminals that do not
    size_t max_clients = 200;
    size_t max_line = 512;          // longer command lines are dropped
    size_t max_output = 256 * 1024; // a client with more output queued is disconnected
    LobbyOptions lobby;
};

class Server final : private Sink {
  public:
    Server(ServerOptions options, TimeSource& time, Opponent& opponent, Store& store,
           PasswordHasher& hasher);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; on failure says why in `error`.
    bool listen(std::string& error);
    int port() const { return port_; }
    // "127.0.0.1:5123", "[::1]:5123"
    std::string address() const { return address_; }

    // Serves until stop().
    void run();
    // May be called from another thread or a signal handler.
    void stop();
    // Makes the loop look at the time again (after a test has moved its clock).
    void wake();

    size_t client_count() const { return clients_count_.load(); }

  private:
    struct Client {
        int fd = -1;
        LineReader reader;
        std::string out;
        bool closing = false; // flush, then close
        bool dead = false;    // close now
        int64_t close_by = 0;
    };

    void send(ClientId id, std::string_view text) override;
    void close(ClientId id) override;

    void accept_clients();
    void read_client(ClientId id);
    void write_client(Client& c);
    void drop(ClientId id);
    void reap();

    ServerOptions opt_;
    TimeSource& time_;
    Opponent& opponent_;
    PasswordHasher& hasher_;
    Lobby lobby_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    int port_ = 0;
    std::string address_;
    std::map<ClientId, Client> clients_;
    std::vector<ClientId> dropped_;
    ClientId next_id_ = 1;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> clients_count_{0};
};

} // namespace xq
