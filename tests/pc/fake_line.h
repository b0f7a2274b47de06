// A Line that a test drives: bytes it offers, modem lines it sets, and a record of what the
// UART sent and told it.
#pragma once

#include <poll.h>

#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "line/line.h"

namespace pctest {

class FakeLine : public plat::Line {
  public:
    // Far end and modem inputs.
    bool is_up = true;
    bool cts_in = true, dsr_in = true, dcd_in = true, ri_in = false;

    // Bytes the line holds for the UART, and how many it hands over per read at most.
    std::vector<uint8_t> incoming;
    size_t taken = 0;
    int max_per_read = INT_MAX;
    int reads = 0;

    // What the UART did to the line.
    std::vector<uint8_t> sent;
    std::vector<plat::LineFormat> formats;
    std::vector<std::pair<bool, bool>> modem; // (dtr, rts) per call
    int services = 0;
    int64_t last_service_ns = -1;

    int fd = -1;
    short events = POLLIN;
    int64_t service_at = INT64_MAX;
    std::vector<short> readies; // what the idle wait's poll told the line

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
    int read(uint8_t* buf, int n) override;
    void write(const uint8_t* buf, int n) override { sent.insert(sent.end(), buf, buf + n); }
    void set_format(const plat::LineFormat& f) override { formats.push_back(f); }
    void set_modem(bool dtr, bool rts) override { modem.emplace_back(dtr, rts); }
    int poll_fd() const override { return fd; }
    short poll_events() const override { return events; }
    void ready(short revents) override { readies.push_back(revents); }
    void service(int64_t now_ns) override {
        ++services;
        last_service_ns = now_ns;
    }
    int64_t next_service_ns() const override { return service_at; }
    std::string describe() const override { return "fake"; }
};

} // namespace pctest
