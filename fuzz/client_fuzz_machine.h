// What the client-mode fuzz targets share: a headless machine in client mode whose COM2 line
// swallows what is sent, and the program's followed-game state back at its start values.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common.h"
#include "machine/machine.h"
#include "selfcheck.h"
#include "support/memory_line.h"

namespace clientfuzz {

// Stops the run: a fuzzer finding.
[[noreturn]] inline void Finding(const char* what) {
    fprintf(stderr, "client fuzz: %s\n", what);
    std::abort();
}

inline void CheckFields(const pemra::LineFields& fields) {
    if (!pemra::LineFieldsSound(fields)) Finding("a parser field is not a word ending inside it");
}

// Once: the machine, the serial object and client mode. Every input: client mode afresh, no
// game followed, clocks and the move being entered at their start values.
inline void StartInput() {
    static support::MemoryLine* line = nullptr; // owned by the machine's COM2
    if (!line) {
        plat::reset_headless();
        auto sink = std::make_unique<support::MemoryLine>();
        line = sink.get();
        plat::machine().pc.wire(2, std::move(sink));
        pemra::pcomport = new pemra::serial(2, 9600, 0, 8, 1);
        pemra::line_fields_probe = CheckFields;
    }
    line->sent.clear(); // what was sent is not looked at
    using namespace pemra;
    plat::set_test_time(0);
    current_game = 0;
    red_to_move = 1;
    redtime = blacktime = 0;
    prev_time = current_time = 0;
    cursor_x = 0;
    cursor_y = 0;
    ResetMoveEntry();
    ResetLineAssembly();
    InitWin();
}

inline void CheckBoardPoints() {
    if (pemra::offboard_points != 0) Finding("a point off the board reached the move display");
}

} // namespace clientfuzz
