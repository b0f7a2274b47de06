// Telnet decoding, encoding and option negotiation.
#include "line/telnet.h"

#include <cstring>
#include <string>

namespace plat {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kTtypeIs = 0, kTtypeSend = 1;
constexpr size_t kMaxSub = 64;
// What this terminal says it is: it shows bytes as they come, with no cursor control.
constexpr const char* kTerminalName = "DUMB";
// The window keeps its last row empty (it scrolls one row early), so a pager on the far end
// gets one row fewer than the screen has.
constexpr uint8_t kColumns = 80, kRows = 23;

// Options the far end may enable on its side: it sends binary, it echoes, no go-aheads.
bool accept_his(uint8_t option) {
    return option == TelnetCodec::kBinary || option == TelnetCodec::kEcho ||
           option == TelnetCodec::kSuppressGoAhead;
}

// Options we enable on our side when asked.
bool accept_mine(uint8_t option) {
    return option == TelnetCodec::kBinary || option == TelnetCodec::kSuppressGoAhead ||
           option == TelnetCodec::kTerminalType || option == TelnetCodec::kWindowSize;
}

void put_command(std::vector<uint8_t>& reply, uint8_t command, uint8_t option) {
    reply.push_back(TelnetCodec::kIAC);
    reply.push_back(command);
    reply.push_back(option);
}

// An option the other side asks to turn on (his WILL, or DO for one of mine): if it is off,
// agreed to with yes when accepted, else refused with no, once. True when it was turned on.
bool offered(bool& on, bool& refused, bool accept, uint8_t yes, uint8_t no, uint8_t option,
             std::vector<uint8_t>& reply) {
    if (on) return false;
    if (accept) {
        on = true;
        put_command(reply, yes, option);
        return true;
    }
    if (!refused) {
        refused = true;
        put_command(reply, no, option);
    }
    return false;
}

// An option the other side turns off (WONT, DONT): if it was on, off, and confirmed with no.
void withdrawn(bool& on, uint8_t no, uint8_t option, std::vector<uint8_t>& reply) {
    if (!on) return;
    on = false;
    put_command(reply, no, option);
}

} // namespace

void TelnetCodec::reset() {
    state_ = State::Data;
    command_ = 0;
    his_.fill(false);
    mine_.fill(false);
    refused_his_.fill(false);
    refused_mine_.fill(false);
    sub_.clear();
}

size_t TelnetCodec::receive(const uint8_t* in, size_t n, uint8_t* out,
                            std::vector<uint8_t>& reply) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        switch (state_) {
        case State::DataCr:
            // Outside binary mode CR NUL stands for a bare CR: the NUL is not data.
            if (b == 0) {
                state_ = State::Data;
                break;
            }
            [[fallthrough]];
        case State::Data:
            if (b == kIAC) {
                state_ = State::Command;
            } else {
                out[count++] = b;
                state_ = (b == kCR && !his_[kBinary]) ? State::DataCr : State::Data;
            }
            break;
        case State::Command: command(b, out, count); break;
        case State::Option:
            negotiate(command_, b, reply);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == kIAC) {
                state_ = State::SubCommand;
            } else if (sub_.size() < kMaxSub) {
                sub_.push_back(b);
            }
            break;
        case State::SubCommand:
            if (b == kIAC) {
                if (sub_.size() < kMaxSub) sub_.push_back(kIAC);
                state_ = State::Sub;
            } else if (b == kSE) {
                subnegotiation(reply);
                state_ = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished; the command counts.
                sub_.clear();
                command(b, out, count);
            }
            break;
        }
    }
    return count;
}

// The byte after an IAC.
void TelnetCodec::command(uint8_t b, uint8_t* out, size_t& count) {
    if (b == kIAC) {
        out[count++] = kIAC;
        state_ = State::Data;
    } else if (b == kWILL || b == kWONT || b == kDO || b == kDONT) {
        command_ = b;
        state_ = State::Option;
    } else if (b == kSB) {
        sub_.clear();
        state_ = State::Sub;
    } else {
        state_ = State::Data; // NOP, GA, DM, AYT, a stray SE...: nothing to show
    }
}

void TelnetCodec::send(const uint8_t* in, size_t n, std::vector<uint8_t>& wire) {
    for (size_t i = 0; i < n; ++i) {
        wire.push_back(in[i]);
        if (in[i] == kIAC) {
            wire.push_back(kIAC);
        } else if (in[i] == kCR && !mine_[kBinary]) {
            wire.push_back(0); // a bare CR, as the network virtual terminal writes it
        }
    }
}

// Answers only requests that change a state, and refuses an option once: whatever the far
// end does, no two answers chase each other.
void TelnetCodec::negotiate(uint8_t command, uint8_t option, std::vector<uint8_t>& reply) {
    if (events_) {
        const char* verb = command == kWILL   ? "WILL"
                           : command == kWONT ? "WONT"
                           : command == kDO   ? "DO"
                                              : "DONT";
        events_(std::string("telnet ") + verb + " " + std::to_string(option));
    }
    if (option == ComPortControl::kOption && com_port_) {
        com_port_->negotiate(command, reply);
        return;
    }
    switch (command) {
    case kWILL:
        offered(his_[option], refused_his_[option], accept_his(option), kDO, kDONT, option, reply);
        break;
    case kWONT: withdrawn(his_[option], kDONT, option, reply); break;
    case kDO:
        if (offered(mine_[option], refused_mine_[option], accept_mine(option), kWILL, kWONT, option,
                    reply) &&
            option == kWindowSize) {
            const uint8_t size[] = {kIAC, kSB, kWindowSize, 0, kColumns, 0, kRows, kIAC, kSE};
            reply.insert(reply.end(), size, size + sizeof size);
        }
        break;
    case kDONT: withdrawn(mine_[option], kWONT, option, reply); break;
    default: break;
    }
}

void TelnetCodec::subnegotiation(std::vector<uint8_t>& reply) {
    if (!sub_.empty() && sub_[0] == ComPortControl::kOption && com_port_) {
        com_port_->subnegotiation(sub_.data() + 1, sub_.size() - 1);
        sub_.clear();
        return;
    }
    if (sub_.size() >= 2 && sub_[0] == kTerminalType && sub_[1] == kTtypeSend &&
        mine_[kTerminalType]) {
        reply.push_back(kIAC);
        reply.push_back(kSB);
        reply.push_back(kTerminalType);
        reply.push_back(kTtypeIs);
        reply.insert(reply.end(), kTerminalName, kTerminalName + std::strlen(kTerminalName));
        reply.push_back(kIAC);
        reply.push_back(kSE);
    }
    sub_.clear();
}

} // namespace plat
