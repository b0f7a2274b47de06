// Host names to addresses without blocking the program: a numeric address is converted at
// once, a name is looked up by a short-lived helper thread that reports through an eventfd.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

class Resolver {
  public:
    Resolver() = default;
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Begins a lookup of host for a TCP port, dropping any earlier one.
    void start(const std::string& host, uint16_t port);
    // Drops the running lookup; its thread ends on its own and its result is thrown away.
    void abandon();

    // Readable once the running lookup has finished; -1 when there is none or it was numeric.
    int poll_fd() const;
    // Once finished: true with the addresses, or true with none and a message; false while
    // still looking. Ends the lookup when it returns true.
    bool take(std::vector<SocketAddress>& addresses, std::string& error);

  private:
    struct Job;
    std::shared_ptr<Job> job_;
};

} // namespace plat
