// A COM port wired to a TCP connection, raw or speaking telnet; looked up, connected and
// connected again without ever blocking the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line/com_port.h"
#include "line/deadline.h"
#include "line/line.h"
#include "line/resolver.h"
#include "line/stream.h"
#include "line/telnet.h"
#include "sys/fd.h"

namespace plat {

class TcpLine : public Line {
  public:
    static constexpr int64_t kRetryNs = 1'000'000'000;
    static constexpr int64_t kLookupTimeoutNs = 10'000'000'000;
    static constexpr int64_t kConnectTimeoutNs = 10'000'000'000;
    // While a lookup runs its end is also checked this often, in case its descriptor is not
    // polled.
    static constexpr int64_t kLookupCheckNs = 100'000'000;

    // Raw bytes, telnet, or telnet with the COM port option of a terminal server.
    enum class Protocol { Raw, Telnet, ComPort };

    // redial: a connection that fails or drops is tried again; else the line stays ended.
    TcpLine(std::string host, uint16_t port, Protocol protocol, bool redial = true);
    // A connection taken by a listener of ours, up from the start, never redialled.
    static std::unique_ptr<TcpLine> answered(Fd socket, std::string peer);
    // A line that does not redial has failed or dropped for good.
    bool ended() const { return state_ == State::Ended; }
    const std::string& last_error() const { return last_error_; }

    bool up() const override { return state_ == State::Up; }
    // Clear to send while the far end keeps up with what is sent (and, with the COM port
    // option, while the remote port's CTS is high); the rest from the remote port, if told.
    bool cts() const override { return up() && !stream_.backlogged() && com_.cts(); }
    bool dsr() const override { return up() && com_.dsr(); }
    bool dcd() const override { return up() && com_.dcd(); }
    bool ri() const override { return up() && com_.ri(); }
    void set_format(const LineFormat& format) override;
    void set_modem(bool dtr, bool rts) override;
    void set_break(bool on) override;
    uint8_t take_modem_changes() override { return com_.take_modem_changes(); }
    uint8_t take_line_errors() override { return com_.take_line_errors(); }
    // The COM port option's state (for a line that speaks it).
    const ComPortControl& com_port() const { return com_; }
    int read(uint8_t* buf, int n) override;
    void write(const uint8_t* buf, int n) override;
    int poll_fd() const override;
    short poll_events() const override;
    void ready(short revents) override;
    void service(int64_t now_ns) override;
    int64_t next_service_ns() const override;
    std::string describe() const override;
    void set_events(Events events) override;

  private:
    enum class State { LookingUp, Connecting, Up, Waiting, Ended };

    TcpLine(Fd socket, std::string peer);

    void start_attempt();
    void looked_up(std::vector<SocketAddress> addresses, const std::string& error);
    void connect_next();
    void check_connect(int64_t now_ns);
    void connected();
    void went_down(const std::string& reason);
    void send_protocol();
    void tell_refusal();
    std::string describe_name() const;

    std::string host_;
    uint16_t port_;
    bool telnet_;
    bool com_port_ = false; // speaks the COM port option
    bool refusal_told_ = false;
    bool redial_ = true;
    State state_ = State::Waiting;
    Resolver resolver_;
    std::vector<SocketAddress> addresses_;
    size_t next_address_ = 0;
    Fd socket_;
    Stream stream_;
    TelnetCodec codec_;
    ComPortControl com_;
    std::vector<uint8_t> protocol_out_;
    Deadline retry_;
    Deadline timeout_;
    Deadline recheck_;
    std::string last_error_;
};

} // namespace plat
