// Fixture of the client-mode tests: a headless machine with COM2 wired to a line that records
// what the program sends, the one serial object, and the program's state at its start values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common.h"
#include "machine/machine.h"

namespace clienttest {

// A 1-based screen cell, as the console counts.
struct At {
    int col, row;
};

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Everything sent on the line since the last call (or since the fixture began).
    std::string TakeSent();
    // Called whenever bytes reach the line, with the bytes; empty to stop.
    static void OnSend(std::function<void(const std::string&)> hook);

    // Screen cells, 1-based screen coordinates.
    static const plat::Cell& CellAt(int col, int row);
    static uint8_t Ch(int col, int row) { return CellAt(col, row).ch; }
    static uint8_t Attr(int col, int row) { return CellAt(col, row).attr; }
    // Characters of screen row `row` from column `col`, `len` of them.
    static std::string Text(int col, int row, int len);
    // The two character bytes at a board point, and its first cell's attribute.
    static std::string PointBytes(char x, int y);
    static uint8_t PointAttr(char x, int y);

    // The active window (1-based, inclusive) and the cursor within it.
    static bool WindowIs(int left, int top, int right, int bottom);
    static At Cursor() { return {pemra::wherex(), pemra::wherey()}; }

    // The tick counter at exactly `ticks`.
    static void SetTick(int32_t ticks);

    // Into client mode with the communication window focused; the "set client on" is taken.
    void EnterClientMode();
    // A line as the parser receives it.
    static pemra::status Parse(const std::string& line);
};

} // namespace clienttest
