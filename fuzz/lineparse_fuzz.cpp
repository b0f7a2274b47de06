// Fuzz target: arbitrary bytes, cut into lines at LF, handed to the server line parser in
// client mode; after every line the parser's fields are words ending inside their fields and no
// point off the board has reached the move display. The game clock runs between the lines.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clientfuzz::StartInput();
    size_t start = 0;
    while (start <= size) {
        size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        std::vector<char> line(data + start, data + end);
        line.push_back('\0');
        if (line[0] != '\0') pemra::LineParse(line.data());
        clientfuzz::CheckBoardPoints();
        if (pemra::current_game) {
            plat::advance_test_time(1'100'000'000);
            pemra::UpdateClock();
        }
        start = end + 1;
    }
    return 0;
}
