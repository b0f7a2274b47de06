// A COM port wired to a pseudo-terminal that other programs open at a path of the user's
// choosing: the line is up while a program has the other side open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "line/deadline.h"
#include "line/line.h"
#include "line/stream.h"
#include "sys/fd.h"

namespace plat {

class PtyLine : public Line {
  public:
    static constexpr int64_t kCheckNs = 100'000'000;

    // Makes the pty and the link at path; nullptr with a message when it cannot, or when
    // path is taken by something other than a symbolic link.
    static std::unique_ptr<PtyLine> create(const std::string& path, std::string& error);
    ~PtyLine() override;

    bool up() const override { return up_; }
    // Clear to send while the peer keeps up with what is sent.
    bool cts() const override { return up_ && !stream_.backlogged(); }
    int read(uint8_t* buf, int n) override;
    void write(const uint8_t* buf, int n) override;
    int poll_fd() const override { return up_ ? stream_.poll_fd() : -1; }
    short poll_events() const override { return up_ ? stream_.poll_events() : 0; }
    void ready(short revents) override {
        if (up_) stream_.ready(revents);
    }
    void service(int64_t now_ns) override;
    int64_t next_service_ns() const override;
    std::string describe() const override;

    const std::string& slave_name() const { return slave_; }

  private:
    PtyLine(std::string path, Fd master, std::string slave);
    void check_peer();
    void went_down();
    void make_slave_ready() const;

    std::string path_;
    Fd master_;
    std::string slave_;
    Stream stream_;
    bool up_ = false;
    Deadline check_;
};

} // namespace plat
