// A COM port wired to a real serial device: the UART's line format and modem outputs applied
// with termios and modem ioctls, the device's modem inputs read back, reopened when it returns.
#pragma once

#include <cstdint>
#include <string>

#include "line/deadline.h"
#include "line/line.h"
#include "line/stream.h"
#include "sys/fd.h"

namespace plat {

class DeviceLine : public Line {
  public:
    static constexpr int64_t kRetryNs = 1'000'000'000;
    static constexpr int64_t kModemRefreshNs = 5'000'000;
    static constexpr const char* kInUse = "in use by another program";

    explicit DeviceLine(std::string path);
    ~DeviceLine() override;
    DeviceLine(const DeviceLine&) = delete;
    DeviceLine& operator=(const DeviceLine&) = delete;

    bool up() const override { return fd_.valid(); }
    bool cts() const override;
    bool dsr() const override;
    bool dcd() const override;
    bool ri() const override;

    int read(uint8_t* buf, int n) override;
    void write(const uint8_t* buf, int n) override;
    void set_format(const LineFormat& format) override;
    void set_modem(bool dtr, bool rts) override;
    void set_break(bool on) override;

    int poll_fd() const override { return stream_.poll_fd(); }
    short poll_events() const override { return stream_.poll_events(); }
    void ready(short revents) override { stream_.ready(revents); }
    void service(int64_t now_ns) override;
    int64_t next_service_ns() const override;
    std::string describe() const override;
    std::string state_words() const override;
    // The last open found the device held by another program (its lock or exclusive mode).
    bool in_use() const { return in_use_; }

  private:
    void try_open();
    void apply_format();
    void apply_modem();
    void read_modem();
    bool modem_bit(int bit) const;
    void end_exclusive();
    void went_down(const std::string& reason);

    std::string path_;
    Fd fd_;
    int saved_slot_ = -1; // where the device's modes as found are kept
    Stream stream_;
    LineFormat format_;
    bool modem_given_ = false; // set_modem was called: DTR and RTS are ours to drive
    bool dtr_ = false;
    bool rts_ = false;
    bool breaking_ = false;
    bool has_modem_lines_ = true; // false on devices without them (a pty)
    int modem_bits_ = 0;
    int64_t modem_read_at_ = 0;
    bool modem_stale_ = true; // read the modem inputs at the next service()
    uint32_t speed_set_ = 0;  // the rate the device really runs at
    Deadline retry_;
    std::string last_error_;
    bool in_use_ = false;
};

} // namespace plat
