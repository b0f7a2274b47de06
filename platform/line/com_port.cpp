// The COM port option's commands and the server's answers.
#include "line/com_port.h"

#include <utility>

namespace plat {

namespace {

constexpr uint8_t kIAC = 255, kDONT = 254, kDO = 253, kWONT = 252, kWILL = 251, kSB = 250,
                  kSE = 240;

uint8_t parity_code(char parity) {
    switch (parity) {
    case 'O': return 2;
    case 'E': return 3;
    case 'M': return 4;
    case 'S': return 5;
    default: return 1;
    }
}

char parity_letter(uint8_t code) {
    switch (code) {
    case 1: return 'N';
    case 2: return 'O';
    case 3: return 'E';
    case 4: return 'M';
    case 5: return 'S';
    default: return '?';
    }
}

// One and a half stop bits is what the UART sends for "two" with five data bits.
uint8_t stop_code(const LineFormat& f) {
    if (f.stop_bits != 2) return 1;
    return f.data_bits == 5 ? 3 : 2;
}

} // namespace

void ComPortControl::command(std::vector<uint8_t>& wire, uint8_t code, const uint8_t* value,
                             size_t n) {
    wire.insert(wire.end(), {kIAC, kSB, kOption, code});
    for (size_t i = 0; i < n; ++i) {
        wire.push_back(value[i]);
        if (value[i] == kIAC) wire.push_back(kIAC);
    }
    wire.insert(wire.end(), {kIAC, kSE});
}

void ComPortControl::start(std::vector<uint8_t>& wire) {
    agreed_ = suspended_ = known_modem_ = false;
    modem_state_ = modem_changes_ = line_errors_ = 0;
    confirmed_ = {};
    sent_ = {};
    // Once refused, a server is not asked again on every reconnection.
    if (refused_) return;
    asked_ = true;
    wire.insert(wire.end(), {kIAC, kWILL, kOption});
}

void ComPortControl::negotiate(uint8_t command, std::vector<uint8_t>& wire) {
    switch (command) {
    case kDO:
        if (agreed_) return;
        if (!asked_ || refused_) {
            // Asked by the server after a refusal: agree now.
            wire.insert(wire.end(), {kIAC, kWILL, kOption});
        }
        asked_ = false;
        agreed_ = true;
        refused_ = false;
        if (events_) events_("rfc2217 agreed");
        sync(wire);
        break;
    case kDONT:
        if (!asked_ && !agreed_) return;
        if (agreed_) wire.insert(wire.end(), {kIAC, kWONT, kOption});
        asked_ = agreed_ = false;
        if (!refused_ && events_) events_("rfc2217 refused");
        refused_ = true;
        break;
    case kWILL:
        // The server side of the option is ours to have, not the server's.
        wire.insert(wire.end(), {kIAC, kDONT, kOption});
        break;
    default: break; // WONT: it has nothing on, nothing to answer
    }
}

void ComPortControl::subnegotiation(const uint8_t* data, size_t n) {
    if (n < 1 || !agreed_) return;
    const uint8_t code = data[0];
    const uint8_t* v = data + 1;
    const size_t len = n - 1;
    switch (code) {
    case kServer + kSetBaudRate:
        if (len >= 4)
            confirmed_.baud = uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | v[2] << 8 | v[3];
        break;
    case kServer + kSetDataSize:
        if (len >= 1) confirmed_.data_bits = v[0];
        break;
    case kServer + kSetParity:
        if (len >= 1) confirmed_.parity = parity_letter(v[0]);
        break;
    case kServer + kSetStopSize:
        if (len >= 1) confirmed_.stop_bits = v[0];
        break;
    case kServer + kNotifyLineState:
        if (len >= 1) line_errors_ |= v[0] & kLineStateMask;
        break;
    case kServer + kNotifyModemState:
        if (len >= 1) {
            // All low and never a change: a port without modem lines (as ser2net reports a
            // pty); they read as tied high until one is seen high or changing.
            if (v[0] != 0) known_modem_ = true;
            modem_state_ = v[0] & 0xF0;
            modem_changes_ |= v[0] & 0x0F;
        }
        break;
    case kServer + kFlowControlSuspend: suspended_ = true; break;
    case kServer + kFlowControlResume: suspended_ = false; break;
    default: break; // the signature, the masks' and control's echoes, purges
    }
}

uint8_t ComPortControl::take_modem_changes() {
    return std::exchange(modem_changes_, 0);
}

uint8_t ComPortControl::take_line_errors() {
    return std::exchange(line_errors_, 0);
}

void ComPortControl::set_format(const LineFormat& format, std::vector<uint8_t>& wire) {
    format_ = format;
    have_format_ = true;
    sync(wire);
}

void ComPortControl::set_modem(bool dtr, bool rts, std::vector<uint8_t>& wire) {
    dtr_ = dtr;
    rts_ = rts;
    have_modem_ = true;
    sync(wire);
}

void ComPortControl::set_break(bool on, std::vector<uint8_t>& wire) {
    break_ = on;
    sync(wire);
}

// Everything that differs from what the server was last sent; nothing before it agreed.
void ComPortControl::sync(std::vector<uint8_t>& wire) {
    if (!agreed_) return;
    if (!sent_.masks) {
        sent_.masks = true;
        const uint8_t modem = kModemStateMask, line = kLineStateMask, flow = kNoFlowControl;
        command(wire, kSetModemStateMask, &modem, 1);
        command(wire, kSetLineStateMask, &line, 1);
        // The program does its own handshake on CTS, as on a device opened here.
        command(wire, kSetControl, &flow, 1);
    }
    if (have_format_) {
        const LineFormat& f = format_;
        const LineFormat& was = sent_.format_value;
        const bool all = !sent_.format;
        if (all || f.baud != was.baud) {
            const uint8_t b[4] = {uint8_t(f.baud >> 24), uint8_t(f.baud >> 16),
                                  uint8_t(f.baud >> 8), uint8_t(f.baud)};
            command(wire, kSetBaudRate, b, 4);
        }
        if (all || f.data_bits != was.data_bits) {
            const uint8_t d = uint8_t(f.data_bits);
            command(wire, kSetDataSize, &d, 1);
        }
        if (all || f.parity != was.parity) {
            const uint8_t p = parity_code(f.parity);
            command(wire, kSetParity, &p, 1);
        }
        if (all || stop_code(f) != stop_code(was)) {
            const uint8_t s = stop_code(f);
            command(wire, kSetStopSize, &s, 1);
        }
        sent_.format = true;
        sent_.format_value = f;
    }
    if (have_modem_) {
        const bool all = !sent_.modem;
        if (all || dtr_ != sent_.dtr) {
            const uint8_t c = dtr_ ? kDtrOn : kDtrOff;
            command(wire, kSetControl, &c, 1);
        }
        if (all || rts_ != sent_.rts) {
            const uint8_t c = rts_ ? kRtsOn : kRtsOff;
            command(wire, kSetControl, &c, 1);
        }
        sent_.modem = true;
        sent_.dtr = dtr_;
        sent_.rts = rts_;
    }
    // A break is sent while it is on; off is said only after an on.
    if (break_ != sent_.brk) {
        const uint8_t c = break_ ? kBreakOn : kBreakOff;
        command(wire, kSetControl, &c, 1);
        sent_.brk = break_;
    }
}

} // namespace plat
