// One connection of the load test: a non-blocking loopback TCP client with a send queue, that
// splits what it receives into lines and can leave in any of the ways a client vanishes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stress {

class LoadClient {
  public:
    LoadClient() = default;
    ~LoadClient() { close(); }
    LoadClient(const LoadClient&) = delete;
    LoadClient& operator=(const LoadClient&) = delete;
    LoadClient(LoadClient&& other) noexcept
        : bytes_in(other.bytes_in), bytes_out(other.bytes_out), fd_(other.fd_),
          out_(std::move(other.out_)), partial_(std::move(other.partial_)) {
        other.fd_ = -1;
    }
    LoadClient& operator=(LoadClient&&) = delete;

    // Starts connecting to 127.0.0.1:port.
    bool connect(int port);
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // What poll should watch: input when `reading`, output while bytes are queued.
    short events(bool reading) const;

    void queue(std::string_view text) { out_.append(text); }
    size_t queued() const { return out_.size(); }

    // Sends what the socket takes and, when `reading`, takes what came, as lines without their
    // CR LF (a prompt, which has no line end, counts as a line). False once the server
    // has closed or reset the connection; the client is then closed.
    bool pump(std::vector<std::string>& lines, bool reading = true);

    // Leaving: an orderly close, a reset, or after flushing what is queued.
    void close();
    void reset();

    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;

  private:
    int fd_ = -1;
    std::string out_;
    std::string partial_;
};

} // namespace stress
