// The 8250/16450 UART: register reads and writes with their side effects, paced reception and
// transmission, modem status from the line or from MCR in loopback.
#include "pc/uart.h"

namespace plat {

void Uart16450::attach(Line* line) {
    line_ = line;
    s_ = State{};
    status_wait_ = {};
    s_.rx_avail = clock_;
    format_changed();
    pic_.set_request(irq_, false);
    // The modem inputs as the line shows them now, with no change latched.
    sample_modem();
    s_.msr &= 0xF0;
}

// ---- reads --------------------------------------------------------------------------------------

uint8_t Uart16450::io_read(uint16_t offset) {
    // A program waiting for CTS: another MSR read of the run, with CTS still low, nothing new
    // latched and the read already paid for by the run's last sleep. What the general path
    // below does for it, in short.
    if (offset == MSR && s_.stall_run && s_.stall_credit > 0 && s_.modem_seen &&
        !(s_.msr & (MSR_CTS | 0x0F))) {
        clock_ += kStatusReadNs;
        --s_.stall_credit;
        read_changed_nothing_ = true;
        return s_.msr;
    }
    const int64_t wake_at = s_.wake_at;
    s_.wake_at = INT64_MIN;
    read_changed_nothing_ = false;
    const bool stall_run = s_.stall_run;
    s_.stall_run = false;
    switch (offset) {
    case RBR: {
        if (s_.lcr & LCR_DLAB) return uint8_t(s_.divisor);
        // The word length in force when the program reads: a byte that waited in the line
        // before the format was programmed is not cut to the reset value's five bits.
        const uint8_t v = s_.rbr & data_mask();
        if (s_.lsr & LSR_DR) {
            s_.lsr &= uint8_t(~LSR_DR);
            ++s_.delivered;
            update_interrupt();
        }
        // The next byte is loaded by the tick that follows (after a handler, at once; else at
        // the next safe point, which this read makes look), and the wake-up is planned there.
        return v;
    }
    case IER: return (s_.lcr & LCR_DLAB) ? uint8_t(s_.divisor >> 8) : s_.ier;
    case IIR: {
        finish_transmit();
        const uint8_t v = iir();
        if (v == IIR_THRE) {
            s_.thre_pending = false;
            update_interrupt();
        }
        return v;
    }
    case LCR: return s_.lcr;
    case MCR: return s_.mcr;
    // A status read that finds nothing new (the same bits, none to clear) leaves the wake-up
    // plan and the PC's nothing-due time as they were: a polling loop costs no safe point's look.
    case LSR: {
        const uint8_t before = s_.lsr;
        finish_transmit();
        const uint8_t v = s_.lsr;
        if (v & LSR_ERRORS) {
            s_.lsr &= uint8_t(~LSR_ERRORS);
            update_interrupt();
        }
        if (!(v & LSR_THRE)) {
            s_.stall_run = stall_run;
            stall_status_read((s_.tx_due - clock_ + kStatusReadNs - 1) / kStatusReadNs);
        }
        if (v == before && !(v & LSR_ERRORS)) keep_plan(wake_at);
        return v;
    }
    case MSR: {
        const uint8_t before = s_.msr;
        // Within a run of fruitless reads the line's inputs are asked again once the line has
        // had a chance to change them; any other read always asks.
        if (!stall_run || !s_.modem_seen) sample_modem();
        const uint8_t v = s_.msr;
        if (v & 0x0F) {
            s_.msr &= 0xF0;
            update_interrupt();
        }
        if (!(v & MSR_CTS)) {
            s_.stall_run = stall_run;
            stall_status_read(kStallBatch);
        }
        if (v == before && !(v & 0x0F)) keep_plan(wake_at);
        return v;
    }
    default: return s_.scr;
    }
}

// A poll that finds the transmitter busy or CTS low takes the time of a read on the ISA bus, in
// the machine's time and in real time, so that bounded polling loops last as long as on the PC.
// The real time is reported to the machine (status_wait_), whose wait sleeps it off, in advance for
// several reads at once: the reads it covers cost nothing more. A run of such reads reports up
// to kStallBatch at a time, and a wait for the transmitter no more than it needs until the
// transmitter is empty.
void Uart16450::stall_status_read(int64_t reads_needed) {
    clock_ += kStatusReadNs;
    if (!s_.stall_run) {
        s_.stall_run = true;
        s_.stall_credit = 0;
        status_wait_.new_run = true;
    }
    if (s_.stall_credit > 0) {
        --s_.stall_credit;
        return;
    }
    const int64_t reads = reads_needed < 1             ? 1
                          : reads_needed < kStallBatch ? reads_needed
                                                       : kStallBatch;
    status_wait_.ns += reads * kStatusReadNs;
    s_.stall_credit = int(reads - 1);
}

// ---- writes -------------------------------------------------------------------------------------

void Uart16450::io_write(uint16_t offset, uint8_t value) {
    s_.wake_at = INT64_MIN;
    s_.stall_run = false;
    switch (offset) {
    case THR:
        if (s_.lcr & LCR_DLAB) {
            if (uint8_t(s_.divisor) == value) return;
            s_.divisor = uint16_t((s_.divisor & 0xFF00) | value);
            format_changed();
        } else {
            transmit(value);
        }
        break;
    case IER:
        if (s_.lcr & LCR_DLAB) {
            if (uint8_t(s_.divisor >> 8) == value) return;
            s_.divisor = uint16_t((s_.divisor & 0x00FF) | (value << 8));
            format_changed();
        } else {
            s_.ier = value & 0x0F;
            // Enabling the THR-empty interrupt while the holding register is empty raises it.
            if ((s_.ier & IER_THRE) && (s_.lsr & LSR_THRE)) s_.thre_pending = true;
            update_interrupt();
        }
        break;
    case LCR: {
        const uint8_t old = s_.lcr;
        s_.lcr = value;
        if ((old ^ value) & (LCR_WLS | LCR_STB | LCR_PEN | LCR_EPS | LCR_STICK)) format_changed();
        if (((old ^ value) & LCR_BREAK) && line_) line_->set_break(value & LCR_BREAK);
        // The line learns the format once the divisor latch is closed again, in one step.
        if (!(value & LCR_DLAB)) report_format();
        break;
    }
    case MCR: {
        const uint8_t old = s_.mcr;
        s_.mcr = value & 0x1F;
        if ((old ^ s_.mcr) & MCR_LOOP) {
            // The receiver changes source; a byte still shifting out in loopback is lost.
            if (!(s_.mcr & MCR_LOOP)) s_.tx_loop = false;
        }
        report_modem();
        sample_modem(); // in loopback the outputs are the inputs
        update_interrupt();
        break;
    }
    case SCR: s_.scr = value; break;
    default: break; // IIR, LSR and MSR are read-only
    }
}

// ---- line format and modem outputs --------------------------------------------------------------

void Uart16450::format_changed() {
    const int data = 5 + (s_.lcr & LCR_WLS);
    const int parity = (s_.lcr & LCR_PEN) ? 1 : 0;
    // In half bits: start, data, parity, then 1, 1.5 (5 data bits) or 2 stop bits.
    const int stop_halves = (s_.lcr & LCR_STB) ? (data == 5 ? 3 : 4) : 2;
    const int64_t halves = 2 * (1 + data + parity) + stop_halves;
    const int64_t divisor = s_.divisor ? s_.divisor : 65536;
    s_.char_ns = halves * divisor * 1'000'000'000 / (2 * int64_t(kClockHz));
    s_.catch_up_ns = kCatchUpChars * s_.char_ns;
    s_.data_mask = uint8_t((1u << data) - 1);
    s_.format_dirty = true;
}

void Uart16450::report_format() {
    if (!s_.format_dirty || !line_) return;
    s_.format_dirty = false;
    LineFormat f;
    f.baud = kClockHz / (s_.divisor ? s_.divisor : 65536u);
    f.data_bits = 5 + (s_.lcr & LCR_WLS);
    if (!(s_.lcr & LCR_PEN))
        f.parity = 'N';
    else if (s_.lcr & LCR_STICK)
        f.parity = (s_.lcr & LCR_EPS) ? 'S' : 'M';
    else
        f.parity = (s_.lcr & LCR_EPS) ? 'E' : 'O';
    f.stop_bits = (s_.lcr & LCR_STB) ? 2 : 1;
    const LineFormat& t = s_.told_format;
    if (s_.format_told && t.baud == f.baud && t.data_bits == f.data_bits && t.parity == f.parity &&
        t.stop_bits == f.stop_bits)
        return;
    s_.format_told = true;
    s_.told_format = f;
    line_->set_format(f);
}

// In loopback the chip holds its modem-control pins inactive.
void Uart16450::report_modem() {
    const bool loop = s_.mcr & MCR_LOOP;
    const bool dtr = !loop && (s_.mcr & MCR_DTR);
    const bool rts = !loop && (s_.mcr & MCR_RTS);
    if (dtr == s_.told_dtr && rts == s_.told_rts) return;
    s_.told_dtr = dtr;
    s_.told_rts = rts;
    if (line_) line_->set_modem(dtr, rts);
}

void Uart16450::sample_modem() {
    s_.modem_sampled_at = clock_;
    s_.modem_seen = true;
    uint8_t in = 0;
    if (s_.mcr & MCR_LOOP) {
        if (s_.mcr & MCR_RTS) in |= MSR_CTS;
        if (s_.mcr & MCR_DTR) in |= MSR_DSR;
        if (s_.mcr & MCR_OUT1) in |= MSR_RI;
        if (s_.mcr & MCR_OUT2) in |= MSR_DCD;
    } else if (line_) {
        if (line_->up()) {
            if (line_->cts()) in |= MSR_CTS;
            if (line_->dsr()) in |= MSR_DSR;
            if (line_->ri()) in |= MSR_RI;
            if (line_->dcd()) in |= MSR_DCD;
        }
        // What the far end reported of the received data, and changes that came and went.
        if (const uint8_t errors = line_->take_line_errors() & LSR_ERRORS) {
            s_.lsr |= errors;
            update_interrupt();
        }
        if (const uint8_t reported = line_->take_modem_changes() & 0x0F) {
            s_.msr |= reported;
            update_interrupt();
        }
    }
    const uint8_t changed = in ^ (s_.msr & 0xF0);
    if (!changed) return;
    uint8_t delta = 0;
    if (changed & MSR_CTS) delta |= MSR_DCTS;
    if (changed & MSR_DSR) delta |= MSR_DDSR;
    if (changed & MSR_DCD) delta |= MSR_DDCD;
    if ((changed & MSR_RI) && !(in & MSR_RI)) delta |= MSR_TERI; // trailing edge of ring
    s_.msr = uint8_t(in | (s_.msr & 0x0F) | delta);
    update_interrupt();
}

// ---- transmitter --------------------------------------------------------------------------------

void Uart16450::transmit(uint8_t value) {
    const uint8_t byte = value & data_mask();
    if (s_.lsr & LSR_THRE) {
        s_.tx_due = clock_ + s_.char_ns;
    } else {
        // Written while busy: it follows the byte being sent.
        if (s_.tx_loop) loop_receive(s_.tx_byte);
        s_.tx_due += s_.char_ns;
    }
    s_.lsr &= uint8_t(~(LSR_THRE | LSR_TEMT));
    s_.thre_pending = false;
    s_.tx_loop = s_.mcr & MCR_LOOP;
    s_.tx_byte = byte;
    if (!s_.tx_loop && line_) {
        line_->write(&byte, 1);
        s_.modem_seen = false; // a fuller send queue may have lowered CTS
    }
    update_interrupt();
}

void Uart16450::transmit_done() {
    s_.lsr |= LSR_THRE | LSR_TEMT;
    s_.thre_pending = true;
    if (s_.tx_loop) {
        s_.tx_loop = false;
        loop_receive(s_.tx_byte);
    }
    update_interrupt();
}

// ---- receiver -----------------------------------------------------------------------------------

// The looped-back byte enters RBR when its last bit is in; an unread byte there is overrun.
void Uart16450::loop_receive(uint8_t value) {
    if (!(s_.mcr & MCR_LOOP)) return;
    if (s_.lsr & LSR_DR) s_.lsr |= LSR_OE;
    s_.rbr = value;
    s_.lsr |= LSR_DR;
    update_interrupt();
}

void Uart16450::refill() {
    if (!line_ || (s_.mcr & MCR_LOOP)) return;
    const int n = line_->read(rx_buf_, kRxChunk);
    s_.modem_seen = false; // a read may find the far end gone, or its reports
    const bool follows = !s_.rx_asked;
    s_.rx_asked = true;
    if (n <= 0) return;
    // Bytes there at the first look after the last ones were taken came in behind them: they
    // keep the schedule (a late program catches up) rather than start a new one from now.
    if (!follows) s_.rx_avail = clock_;
    s_.rx_pos = 0;
    s_.rx_len = n;
}

void Uart16450::load_rbr() {
    // Not before the program has read RBR; nothing from the line while looped back.
    if ((s_.lsr & LSR_DR) || (s_.mcr & MCR_LOOP) || s_.rx_pos == s_.rx_len) return;
    const int64_t due = next_rx_due(s_.rx_avail);
    if (due > clock_) return;
    s_.rbr = rx_buf_[s_.rx_pos++];
    if (s_.rx_pos == s_.rx_len) s_.rx_asked = false;
    s_.rx_last_due = due;
    s_.rx_started = true;
    s_.lsr |= LSR_DR;
    update_interrupt();
}

// The earliest clock at which tick() can find something new: the next modem-line look, the
// transmitter emptying, the next byte falling due; every safe point while the line is to be
// asked for bytes.
void Uart16450::plan_wake() {
    int64_t w = s_.modem_sampled_at + kModemSampleNs;
    if (!(s_.lsr & LSR_THRE) && s_.tx_due < w) w = s_.tx_due;
    if (!(s_.mcr & MCR_LOOP)) {
        if (s_.rx_pos == s_.rx_len) {
            // While the program polls a status bit, an empty receiver is looked at once in a
            // while rather than at every one of those reads' safe points.
            const int64_t recheck = s_.stall_run ? clock_ + kPollingRecheckNs : INT64_MIN;
            if (recheck < w) w = recheck;
        } else if (!(s_.lsr & LSR_DR)) {
            const int64_t due = next_rx_due(s_.rx_avail);
            if (due < w) w = due;
        }
    }
    s_.wake_at = w;
}

int64_t Uart16450::next_event_ns() const {
    if (!line_) return INT64_MAX;
    int64_t t = line_->next_service_ns();
    if (!(s_.lsr & LSR_THRE) && s_.tx_due < t) t = s_.tx_due;
    if (!(s_.lsr & LSR_DR) && !(s_.mcr & MCR_LOOP)) {
        // A byte taken from the line, or one the line may hold behind the last.
        if (s_.rx_pos < s_.rx_len || !s_.rx_asked) {
            const int64_t due = next_rx_due(s_.rx_avail);
            if (due < t) t = due;
        }
    }
    return t;
}

} // namespace plat
