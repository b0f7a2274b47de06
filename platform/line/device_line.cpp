// Serial devices: raw termios, exact or nearest speed, modem lines, reopening.
#include "line/device_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

#include "line/device_modes.h"
#include "line/device_path.h"
#include "line/device_speed.h"
#include "line/device_termios.h"

namespace plat {

DeviceLine::DeviceLine(std::string path) : path_(std::move(path)) {
    try_open();
}

DeviceLine::~DeviceLine() {
    stream_.detach();
    give_back_device_modes(saved_slot_);
    end_exclusive();
}

// The kernel's exclusive mode outlives our descriptor while another program keeps the device
// open (the far end of a pty, a logger): ended before closing, it never shuts out the next
// program, nor ourselves reopening it.
void DeviceLine::end_exclusive() {
    if (fd_.valid()) ioctl(fd_.get(), TIOCNXCL);
}

void DeviceLine::try_open() {
    in_use_ = false;
    Fd fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // EBUSY: another program holds the device in exclusive mode (TIOCEXCL).
        in_use_ = errno == EBUSY;
        went_down(in_use_ ? kInUse : std::strerror(errno));
        return;
    }
    // One program per device: the lock goes with the descriptor, so it ends as the line
    // closes, whichever way the program ends.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        in_use_ = errno == EWOULDBLOCK;
        went_down(in_use_ ? kInUse : std::strerror(errno));
        return;
    }
    termios t{};
    if (tcgetattr(fd.get(), &t) != 0) {
        went_down(errno == ENOTTY ? "not a serial device" : std::strerror(errno));
        return;
    }
    // What is at the path now may differ from what was checked when the wiring was read.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && is_own_terminal(st.st_rdev)) {
        went_down("the terminal this program runs on");
        return;
    }
    // The modes as found go back when the device is closed or the program ends.
    saved_slot_ = remember_device_modes(fd.get(), t);
    // Programs that do not take the lock are kept out too (the kernel's exclusive mode; the
    // superuser may still open it).
    ioctl(fd.get(), TIOCEXCL);
    fd_ = std::move(fd);
    retry_.clear();
    last_error_.clear();
    apply_format();
    tcflush(fd_.get(), TCIFLUSH); // what arrived before the port was opened is not ours
    if (modem_given_) apply_modem();
    if (breaking_) ioctl(fd_.get(), TIOCSBRK);
    has_modem_lines_ = true;
    read_modem();
    modem_stale_ = true;
    stream_.attach(fd_.get(), false);
}

void DeviceLine::went_down(const std::string& reason) {
    stream_.detach();
    give_back_device_modes(saved_slot_);
    saved_slot_ = -1;
    end_exclusive();
    fd_.reset();
    last_error_ = reason;
    retry_.arm(kRetryNs);
}

void DeviceLine::apply_format() {
    termios t{};
    if (tcgetattr(fd_.get(), &t) != 0) return;
    make_device_termios(t, format_);
    if (tcsetattr(fd_.get(), TCSANOW, &t) != 0) return;
    const StandardRate rate = nearest_rate(format_.baud);
    speed_set_ = rate.baud;
    if (rate.baud != format_.baud && set_exact_speed(fd_.get(), format_.baud)) {
        speed_set_ = format_.baud;
    }
}

void DeviceLine::apply_modem() {
    int on = 0, off = 0;
    (dtr_ ? on : off) |= TIOCM_DTR;
    (rts_ ? on : off) |= TIOCM_RTS;
    ioctl(fd_.get(), TIOCMBIS, &on);
    ioctl(fd_.get(), TIOCMBIC, &off);
}

void DeviceLine::read_modem() {
    if (!fd_.valid() || !has_modem_lines_) return;
    int bits = 0;
    if (ioctl(fd_.get(), TIOCMGET, &bits) == 0) {
        modem_bits_ = bits;
    } else if (errno == ENOTTY || errno == EINVAL) {
        has_modem_lines_ = false; // no modem lines: behave as a cable that ties them high
    }
}

bool DeviceLine::modem_bit(int bit) const {
    if (!fd_.valid()) return false;
    return !has_modem_lines_ || (modem_bits_ & bit) != 0;
}

// The device's CTS, and low as well while the device does not keep up with what is sent.
bool DeviceLine::cts() const {
    return modem_bit(TIOCM_CTS) && !stream_.backlogged();
}
bool DeviceLine::dsr() const {
    return modem_bit(TIOCM_DSR);
}
bool DeviceLine::dcd() const {
    return modem_bit(TIOCM_CAR);
}
bool DeviceLine::ri() const {
    return fd_.valid() && has_modem_lines_ && (modem_bits_ & TIOCM_RNG);
}

int DeviceLine::read(uint8_t* buf, int n) {
    if (!fd_.valid()) return 0;
    const int got = stream_.read(buf, n);
    if (stream_.ended()) went_down(stream_.end_reason());
    return got;
}

void DeviceLine::write(const uint8_t* buf, int n) {
    if (fd_.valid()) stream_.write(buf, n);
}

void DeviceLine::set_format(const LineFormat& format) {
    format_ = format;
    if (fd_.valid()) apply_format();
}

void DeviceLine::set_modem(bool dtr, bool rts) {
    modem_given_ = true;
    dtr_ = dtr;
    rts_ = rts;
    if (fd_.valid()) apply_modem();
}

void DeviceLine::set_break(bool on) {
    breaking_ = on;
    if (fd_.valid()) ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK);
}

void DeviceLine::service(int64_t now_ns) {
    retry_.start_counting(now_ns);
    if (!fd_.valid()) {
        if (retry_.due(now_ns)) try_open();
        retry_.start_counting(now_ns);
        return;
    }
    stream_.service(now_ns);
    if (stream_.ended()) {
        went_down(stream_.end_reason());
        retry_.start_counting(now_ns);
        return;
    }
    // The modem inputs are read here, a few milliseconds apart, never on a status read.
    if (modem_stale_ || now_ns < modem_read_at_ || now_ns - modem_read_at_ >= kModemRefreshNs) {
        read_modem();
        modem_read_at_ = now_ns;
        modem_stale_ = false;
    }
}

int64_t DeviceLine::next_service_ns() const {
    return fd_.valid() ? Deadline::kNever : retry_.when();
}

std::string DeviceLine::state_words() const {
    return !fd_.valid() && in_use_ ? "down, in use by another program, retrying" : "";
}

std::string DeviceLine::describe() const {
    std::string text = path_ + " " + std::to_string(format_.baud) + " " +
                       std::to_string(format_.data_bits) + format_.parity +
                       std::to_string(format_.stop_bits);
    if (!fd_.valid()) return text + " (down: " + last_error_ + "; trying again)";
    if (speed_set_ && speed_set_ != format_.baud) {
        text += " (at the nearest standard rate, " + std::to_string(speed_set_) + ")";
    }
    return text + " (open)";
}

} // namespace plat
