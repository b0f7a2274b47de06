// Test rig for the serial driver and the modules that send and receive: a scripted line wired
// to a COM port of the headless machine, a record of every port access, and the program's
// state back at its start values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "screen/screen.h"
#include "support/memory_line.h"

namespace rig {

using support::MemoryLine;

struct Access {
    bool write;
    uint16_t port;
    uint8_t value;
    bool operator==(const Access&) const = default;
};
inline Access R(uint16_t port, uint8_t value) {
    return {false, port, value};
}
inline Access W(uint16_t port, uint8_t value) {
    return {true, port, value};
}
std::string Describe(const std::vector<Access>& log);

// Every port access from the moment it is created until it is destroyed.
class BusLog {
  public:
    BusLog();
    ~BusLog();
    std::vector<Access> log;
    void clear() { log.clear(); }
    // The bytes written to THR of the port at base (DLAB writes are not sends here: the
    // driver writes the divisor only while setting up).
    std::string sent(uint16_t base) const;
    size_t count(bool write, uint16_t port) const;
};

// Power-on state of the machine and the program's globals at their start values.
void ResetProgram();

// Wires a scripted line to COM1 or COM2 (base 0x3F8 or 0x2F8) and returns it.
MemoryLine* Wire(int com);

// Lets the machine run until cond holds or about `budget_ms` of machine time has passed; each
// step advances time a little and reaches a safe point. True when cond held.
template <typename Cond> bool RunUntil(Cond cond, int budget_ms = 2000);
void Step(int64_t ns);

template <typename Cond> bool RunUntil(Cond cond, int budget_ms) {
    for (int64_t spent = 0; spent <= int64_t(budget_ms) * 1'000'000; spent += 50'000) {
        if (cond()) return true;
        Step(50'000);
    }
    return cond();
}

// The program as main leaves it after start-up: COM2 wired to a scripted line, the serial
// object in pcomport, the terminal window current; every port access recorded.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // What went out on THR since the last call.
    std::string TakeSent();
    // Each byte as the main loop routes a received byte (255 excepted).
    static void Receive(const std::string& bytes);
    // A screen cell, 1-based screen coordinates.
    static const plat::Cell& CellAt(int col, int row);
    static std::string Text(int col, int row, int len);
    static bool WindowIs(int left, int top, int right, int bottom);

    MemoryLine* line_ = nullptr;
    std::unique_ptr<BusLog> bus_;
};

} // namespace rig
