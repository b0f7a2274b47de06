// A screen with its display system and a row model, for the tests that build rows from cells.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "display/display.h"
#include "screen/screen.h"
#include "term/rowmodel.h"

namespace plat::term {

class RowFixture : public ::testing::Test {
  protected:
    Screen screen;
    Display display{screen};
    RowUnits units;

    // Cell bytes written directly, as the program's console output leaves them.
    void write_at(int col, int row, const char* text, uint8_t attr) {
        for (int i = 0; text[i]; ++i)
            screen.at(col + i, row) = Cell{uint8_t(text[i]), attr};
    }
    // One GB2312 pair written through the display system's call, at x, y (from 0).
    void hz_putc(uint8_t c1, uint8_t c2, int x, int y, uint8_t attr) {
        dos::REGS16 r{Display::kMultiplex,    4,    uint16_t(y << 8 | x),
                      uint16_t(c1 << 8 | c2), attr, 0};
        display.int2f(r);
    }
};

} // namespace plat::term
