// The telnet protocol as a plain terminal speaks it: data bytes in and out with IAC doubled,
// option negotiation answered and kept out of the data, other commands swallowed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "line/com_port.h"
#include "line/stream.h"

namespace plat {

class TelnetCodec : public StreamFilter {
  public:
    static constexpr uint8_t kIAC = 255, kDONT = 254, kDO = 253, kWONT = 252, kWILL = 251,
                             kSB = 250, kSE = 240;
    static constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTerminalType = 24,
                             kWindowSize = 31;

    TelnetCodec() { reset(); }
    // A new connection: every option off, no command half read.
    void reset();

    size_t receive(const uint8_t* in, size_t n, uint8_t* out, std::vector<uint8_t>& reply) override;
    void send(const uint8_t* in, size_t n, std::vector<uint8_t>& wire) override;

    // The COM port option is negotiated and its subnegotiations handled by com (or refused
    // when there is none).
    void set_com_port(ComPortControl* com) { com_port_ = com; }

    // Each negotiation the far end asks for, as "telnet DO 31", for a recording of the session.
    using Events = std::function<void(std::string_view)>;
    void set_events(Events events) { events_ = std::move(events); }

    // Option states as negotiated: the far end's (he echoes, ...) and ours.
    bool his(uint8_t option) const { return his_[option]; }
    bool mine(uint8_t option) const { return mine_[option]; }

  private:
    enum class State { Data, DataCr, Command, Option, Sub, SubCommand };
    void command(uint8_t b, uint8_t* out, size_t& count);
    void negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& reply);
    void subnegotiation(std::vector<uint8_t>& reply);

    State state_ = State::Data;
    uint8_t command_ = 0;
    std::array<bool, 256> his_{};
    std::array<bool, 256> mine_{};
    std::array<bool, 256> refused_his_{};
    std::array<bool, 256> refused_mine_{};
    std::vector<uint8_t> sub_;
    Events events_;
    ComPortControl* com_port_ = nullptr;
};

} // namespace plat
