// The serial test rig: scripted line, port-access record, program state reset, machine steps.
#include "serial_rig.h"

#include <climits>
#include <cstdio>
#include <memory>

#include "machine/machine.h"
#include "selfcheck.h"

namespace rig {

// Writes one access per line, so W(0x3FB, 0x03) becomes "W 3FB 03". Comparing these strings rather
// than the vectors makes a failed expectation show both sequences in readable form.
std::string Describe(const std::vector<Access>& log) {
    std::string out;
    char buf[32];
    for (const Access& a : log) {
        snprintf(buf, sizeof buf, "%s %03X %02X\n", a.write ? "W" : "R", a.port, a.value);
        out += buf;
    }
    return out;
}

namespace {
// The recorder callback reaches its log through this pointer, so one BusLog records at a time: a
// second one takes over from the first, and destroying either ends the recording.
BusLog* g_active = nullptr;
}

BusLog::BusLog() {
    g_active = this;
    plat::machine().pc.set_recorder([](bool write, uint16_t port, uint8_t value) {
        if (g_active) g_active->log.push_back({write, port, value});
    });
}

BusLog::~BusLog() {
    plat::machine().pc.set_recorder(nullptr);
    g_active = nullptr;
}

std::string BusLog::sent(uint16_t base) const {
    std::string out;
    for (const Access& a : log)
        if (a.write && a.port == base) out += char(a.value);
    return out;
}

size_t BusLog::count(bool write, uint16_t port) const {
    size_t n = 0;
    for (const Access& a : log)
        n += a.write == write && a.port == port;
    return n;
}

void ResetProgram() {
    plat::reset_headless();
    pemra::ResetProgram();
}

// The machine owns the line after the move, so the raw pointer is taken beforehand and callers
// must not delete it.
MemoryLine* Wire(int com) {
    auto line = std::make_unique<MemoryLine>();
    MemoryLine* raw = line.get();
    plat::machine().pc.wire(com, std::move(line));
    return raw;
}

void Step(int64_t ns) {
    plat::advance_test_time(ns);
    plat::safe_point();
}

// The line is wired before the serial object is built, because a port that is not installed is
// refused and portbase would stay 0.
void ProgramTest::SetUp() {
    ResetProgram();
    line_ = Wire(2);
    pemra::pcomport = new pemra::serial(2, 9600, 0, 8, 1);
    ASSERT_EQ(pemra::portbase, 0x2F8);
    // The terminal screen of start-up.
    pemra::window(1, 25, 80, 25);
    pemra::textcolor(pemra::WHITE);
    pemra::textbackground(pemra::RED);
    pemra::clrscr();
    pemra::cputs("EXIT: ALT-X      CLIENT MODE: ESC");
    pemra::window(1, 1, 80, 24);
    pemra::textbackground(pemra::BLUE);
    pemra::textcolor(pemra::LIGHTGRAY);
    pemra::clrscr();
    // Recording starts last: the divisor byte written to 0x2F8 during set-up would otherwise count
    // as sent text.
    bus_ = std::make_unique<BusLog>();
}

// The driver is deleted while its port is still wired, and after the log is gone, so its teardown
// accesses go unrecorded.
void ProgramTest::TearDown() {
    bus_.reset();
    delete pemra::pcomport;
    ResetProgram();
}

std::string ProgramTest::TakeSent() {
    std::string out = bus_->sent(0x2F8);
    // Drops the whole log, status reads and MCR writes included, not just the bytes returned.
    bus_->clear();
    return out;
}

void ProgramTest::Receive(const std::string& bytes) {
    using namespace pemra;
    // The cast matters where char is signed: byte 0xFF would be -1 there and never equal 255.
    for (char c : bytes)
        if (static_cast<unsigned char>(c) != 255) RouteByte(c);
}

const plat::Cell& ProgramTest::CellAt(int col, int row) {
    // The screen counts from 0, so CellAt(1, 25) reads at(0, 24).
    return plat::machine().screen.at(col - 1, row - 1);
}

std::string ProgramTest::Text(int col, int row, int len) {
    std::string out;
    for (int k = 0; k < len; ++k)
        out += char(CellAt(col + k, row).ch);
    return out;
}

bool ProgramTest::WindowIs(int left, int top, int right, int bottom) {
    const plat::Screen& s = plat::machine().screen;
    return s.win_left() == left - 1 && s.win_top() == top - 1 && s.win_right() == right - 1 &&
           s.win_bottom() == bottom - 1;
}

} // namespace rig
