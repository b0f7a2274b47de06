// The telnet COM port option (RFC 2217) from the client's side: the UART's line format, DTR,
// RTS and break sent to the terminal server's serial port, each only when it changed (and all
// again on a new connection); the port's modem and line state as the server notifies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "line/line.h"

namespace plat {

class ComPortControl {
  public:
    static constexpr uint8_t kOption = 44;
    // Client to server; the server's replies and notifications add kServer.
    enum Command : uint8_t {
        kSignature = 0,
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kNotifyLineState = 6,
        kNotifyModemState = 7,
        kFlowControlSuspend = 8,
        kFlowControlResume = 9,
        kSetLineStateMask = 10,
        kSetModemStateMask = 11,
        kPurgeData = 12,
    };
    static constexpr uint8_t kServer = 100;
    // SET-CONTROL values.
    static constexpr uint8_t kNoFlowControl = 1, kBreakOn = 5, kBreakOff = 6, kDtrOn = 8,
                             kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
    // What the server is asked to notify: every modem line and delta; break and errors.
    static constexpr uint8_t kModemStateMask = 0xFF, kLineStateMask = 0x1E;

    // A new connection: nothing sent yet, nothing known of the port; asks for the option.
    void start(std::vector<uint8_t>& wire);

    // The far end's DO, DONT, WILL or WONT for the option: its agreement or refusal.
    void negotiate(uint8_t command, std::vector<uint8_t>& wire);
    // A subnegotiation of the option, the bytes after the option code, IACs undoubled.
    void subnegotiation(const uint8_t* data, size_t n);

    // What the UART was programmed to; sent now if agreed and changed, else when agreed.
    void set_format(const LineFormat& format, std::vector<uint8_t>& wire);
    void set_modem(bool dtr, bool rts, std::vector<uint8_t>& wire);
    void set_break(bool on, std::vector<uint8_t>& wire);

    bool agreed() const { return agreed_; }
    bool refused() const { return refused_; }

    // The port's modem lines as last notified. Until a notification shows one of them high or
    // changing, the port is taken to have none (a server reports a pty's as all low), and they
    // read high as a cable that ties them high. CTS is also low while the server asked for a
    // pause in the data.
    bool cts() const { return !suspended_ && bit(0x10); }
    bool dsr() const { return bit(0x20); }
    bool ri() const { return known_modem_ && (modem_state_ & 0x40); }
    bool dcd() const { return bit(0x80); }
    uint8_t take_modem_changes();
    uint8_t take_line_errors();

    // The port's settings as the server last confirmed them (0 / '\0' while unknown).
    struct Confirmed {
        uint32_t baud = 0;
        int data_bits = 0;
        char parity = '\0';
        int stop_bits = 0; // 1, 2, or 3 for one and a half
    };
    const Confirmed& confirmed() const { return confirmed_; }

    // "rfc2217 agreed", "rfc2217 refused", for a recording of the session.
    using Events = std::function<void(std::string_view)>;
    void set_events(Events events) { events_ = std::move(events); }

  private:
    bool bit(uint8_t mask) const { return !known_modem_ || (modem_state_ & mask); }
    void sync(std::vector<uint8_t>& wire);
    static void command(std::vector<uint8_t>& wire, uint8_t code, const uint8_t* value, size_t n);

    bool asked_ = false, agreed_ = false, refused_ = false;
    bool suspended_ = false;
    bool known_modem_ = false; // a notification showed the port has modem lines
    uint8_t modem_state_ = 0;
    uint8_t modem_changes_ = 0, line_errors_ = 0;
    Confirmed confirmed_;

    // What the UART wants, and what the server was last sent.
    bool have_format_ = false, have_modem_ = false;
    LineFormat format_;
    bool dtr_ = false, rts_ = false, break_ = false;
    struct Sent {
        bool masks = false, format = false, modem = false;
        LineFormat format_value;
        bool dtr = false, rts = false, brk = false;
    } sent_;
    Events events_;
};

} // namespace plat
