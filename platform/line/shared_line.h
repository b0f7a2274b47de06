// A line shared with other programs through a Unix socket: each connected program receives what
// the UART receives, and what it writes goes down the line between the UART's own writes.
#pragma once

#include <sys/epoll.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "line/line.h"
#include "sys/fd.h"

namespace plat {

class SharedLine final : public Line {
  public:
    // Programs connected at once; one more is turned away.
    static constexpr int kMaxPrograms = 16;
    // Received bytes a program may be behind (beyond what its socket holds) before it is
    // dropped: the line and the program never wait for it.
    static constexpr size_t kMaxBehind = 64 * 1024;
    // What a program's socket holds for it: kept small, as kMaxBehind is what counts.
    static constexpr int kSocketBuffer = 16 * 1024;
    // What is read from a program at a time.
    static constexpr size_t kReadChunk = 4096;

    // Listens at path (a new socket of mode 0600; a stale socket there is replaced, anything
    // else refused). nullptr with a message naming path.
    static std::unique_ptr<SharedLine> open(std::unique_ptr<Line> inner, const std::string& path,
                                            std::string& error);
    // Closes every connection and removes the socket, if it is still the one made here.
    ~SharedLine() override;
    SharedLine(const SharedLine&) = delete;
    SharedLine& operator=(const SharedLine&) = delete;

    bool up() const override { return inner_->up(); }
    bool cts() const override { return inner_->cts(); }
    bool dsr() const override { return inner_->dsr(); }
    bool dcd() const override { return inner_->dcd(); }
    bool ri() const override { return inner_->ri(); }

    // What the UART takes, also handed to every program.
    int read(uint8_t* buf, int n) override;
    void write(const uint8_t* buf, int n) override { inner_->write(buf, n); }

    void set_format(const LineFormat& f) override { inner_->set_format(f); }
    void set_modem(bool dtr, bool rts) override { inner_->set_modem(dtr, rts); }
    void set_break(bool on) override { inner_->set_break(on); }
    uint8_t take_modem_changes() override { return inner_->take_modem_changes(); }
    uint8_t take_line_errors() override { return inner_->take_line_errors(); }

    int poll_fd() const override { return inner_->poll_fd(); }
    short poll_events() const override { return inner_->poll_events(); }
    void ready(short revents) override { inner_->ready(revents); }
    int programs_fd() const override { return epoll_.get(); }
    void programs_ready() override;
    void service(int64_t now_ns) override;
    int64_t next_service_ns() const override { return inner_->next_service_ns(); }

    std::string describe() const override { return inner_->describe(); }
    std::string state_words() const override { return inner_->state_words(); }
    bool comes_back() const override { return inner_->comes_back(); }
    void set_events(Events events) override { inner_->set_events(std::move(events)); }

    // Programs connected now.
    int connected() const { return int(programs_.size()); }

  private:
    struct Program {
        Fd fd;
        std::string behind;        // received bytes its socket could not take yet
        bool done_writing = false; // it shut its sending side: a reader only
        uint32_t watched = 0;      // what epoll watches on it now
    };

    SharedLine(std::unique_ptr<Line> inner, Fd listener, Fd epoll, std::string path, dev_t dev,
               ino_t ino);
    void accept_programs();
    // False when the program is to be dropped.
    bool take_from(Program& p);
    bool send_behind(Program& p);
    void watch(Program& p);
    void drop_marked();
    // Whether programs' writes are taken now: not while the line holds back (CTS low).
    bool taking() const { return !inner_->up() || inner_->cts(); }

    std::unique_ptr<Line> inner_;
    Fd listener_;
    Fd epoll_;
    std::string path_;
    dev_t dev_;
    ino_t ino_;
    std::vector<std::unique_ptr<Program>> programs_;
    std::vector<Program*> dropped_;
    bool paused_ = false; // programs' writes wait until the line takes more
};

} // namespace plat
