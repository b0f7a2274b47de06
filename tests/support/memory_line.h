// A Line held in memory for tests, benchmarks and fuzz targets: bytes the caller offers (once,
// or round and round), modem inputs it sets, and a record of what was sent and asked of it.
#pragma once

#include <poll.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line/line.h"

namespace support {

class MemoryLine : public plat::Line {
  public:
    // Far end and modem inputs.
    bool is_up = true;
    bool cts_in = true, dsr_in = true, dcd_in = true, ri_in = false;
    // Reported by the far end, taken by the UART's next look.
    uint8_t modem_changes = 0, line_errors = 0;

    // Bytes the line holds for the UART, and how many it hands over per read at most. An
    // endless line starts again at the first byte once the last was read.
    std::vector<uint8_t> incoming;
    size_t taken = 0;
    int max_per_read = INT_MAX;
    bool endless = false;
    int reads = 0;

    // What the UART did to the line; on_send sees each write as it happens.
    std::string sent;
    std::function<void(const std::string&)> on_send;
    std::vector<plat::LineFormat> formats;
    std::vector<std::pair<bool, bool>> modem; // (dtr, rts) per call
    std::vector<bool> breaks;                 // per set_break call
    int services = 0;
    int64_t last_service_ns = -1;

    // What the idle wait sees: the descriptor to poll, and what its poll told the line.
    int fd = -1;
    short events = POLLIN;
    int64_t service_at = INT64_MAX;
    std::vector<short> readies;

    MemoryLine() = default;
    explicit MemoryLine(std::string_view text, bool repeat = false) : endless(repeat) {
        offer(text);
    }

    void offer(std::string_view bytes) {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    }
    void offer(const std::vector<uint8_t>& bytes) {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    }
    size_t waiting() const { return incoming.size() - taken; }

    bool up() const override { return is_up; }
    bool cts() const override { return cts_in; }
    bool dsr() const override { return dsr_in; }
    bool dcd() const override { return dcd_in; }
    bool ri() const override { return ri_in; }
    int read(uint8_t* buf, int n) override {
        ++reads;
        if (!is_up || n <= 0) return 0;
        if (endless) return read_round(buf, n);
        const size_t count = std::min({size_t(n), size_t(max_per_read), waiting()});
        if (count) std::memcpy(buf, incoming.data() + taken, count);
        taken += count;
        return int(count);
    }
    void write(const uint8_t* buf, int n) override {
        const std::string bytes(reinterpret_cast<const char*>(buf), size_t(n));
        sent += bytes;
        if (on_send) on_send(bytes);
    }
    void set_format(const plat::LineFormat& f) override { formats.push_back(f); }
    void set_modem(bool dtr, bool rts) override { modem.emplace_back(dtr, rts); }
    void set_break(bool on) override { breaks.push_back(on); }
    uint8_t take_modem_changes() override { return std::exchange(modem_changes, 0); }
    uint8_t take_line_errors() override { return std::exchange(line_errors, 0); }
    int poll_fd() const override { return fd; }
    short poll_events() const override { return events; }
    void ready(short revents) override { readies.push_back(revents); }
    void service(int64_t now_ns) override {
        ++services;
        last_service_ns = now_ns;
    }
    int64_t next_service_ns() const override { return service_at; }
    std::string describe() const override { return "memory line"; }

  private:
    int read_round(uint8_t* buf, int n) {
        if (incoming.empty()) return 0;
        const int count = std::min(n, max_per_read);
        for (int k = 0; k < count; ++k) {
            buf[k] = incoming[taken];
            if (++taken == incoming.size()) taken = 0;
        }
        return count;
    }
};

} // namespace support
