// Fuzz target: the received-byte path of client mode. The first byte chooses the focus (bit 0:
// the board) and whether the clock runs between bytes (bit 1); every further byte is shown by
// the output mode of the focus and assembled into lines for the parser, as the main loop does.
// After every byte: the parser's fields are sound, no point off the board reached the move
// display, and the communication cursor never rests on its window's last row.
#include <cstddef>
#include <cstdint>

#include "client_fuzz_machine.h"

namespace {

bool CommWindowSelected() {
    const plat::Screen& s = plat::machine().screen;
    return s.win_left() == 42 && s.win_top() == 2 && s.win_right() == 79 && s.win_bottom() == 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pemra;
    if (size == 0) return 0;
    clientfuzz::StartInput();
    if (data[0] & 1) SwitchWin();
    const bool clock_runs = data[0] & 2;
    for (size_t k = 1; k < size; ++k) {
        const char c = char(data[k]);
        if (static_cast<unsigned char>(c) == 255) continue; // nothing received
        if (cursor_in_board)
            BoardMode(c);
        else
            CommentMode(c);
        MakeLine(c);
        if (clock_runs && current_game) {
            plat::advance_test_time(400'000'000);
            UpdateClock();
        }
        clientfuzz::CheckBoardPoints();
        if (comm_y < 1 || comm_y > 22 || comm_x < 1 || comm_x > 38)
            clientfuzz::Finding("the communication cursor left its rows");
        if (!cursor_in_board && (!CommWindowSelected() || wherey() > 22))
            clientfuzz::Finding("the focused communication window is not where bytes go");
    }
    return 0;
}
