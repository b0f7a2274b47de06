// The program on a headless machine for the micro-benchmarks: COM2 wired to an endless line
// of text, the serial object made as main makes it, one pass of the main loop at a time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common.h"
#include "machine/machine.h"
#include "support/memory_line.h"

namespace benchrig {

// The fastest line the program is configured for: 115200 bits/s, 8N1, ten bits a character.
constexpr double kFastestLineBytesPerSecond = 115200.0 / 10;
constexpr int64_t kCharNs = 86'806; // one character time at that speed, rounded up

// Bytes per second and how many times the fastest line that is.
inline void ReportBytes(benchmark::State& state, int64_t bytes) {
    state.SetBytesProcessed(bytes);
    state.counters["headroom"] =
        benchmark::Counter(double(bytes) / kFastestLineBytesPerSecond, benchmark::Counter::kIsRate);
}

// Text lines as a host sends them: 60 to 78 printable characters, CR LF.
inline std::string TerminalText() {
    std::string out;
    uint32_t seed = 7;
    for (int n = 0; n < 400; ++n) {
        seed = seed * 1103515245u + 12345u;
        const int width = 60 + int((seed >> 16) % 19);
        std::string line = std::to_string(1000000 + n);
        static const char* words[] = {"line", "speed", "board", "server", "move", "clock"};
        while (int(line.size()) < width) {
            seed = seed * 1103515245u + 12345u;
            line += ' ';
            line += words[(seed >> 16) % 6];
        }
        line.resize(size_t(width));
        out += line + "\r\n";
    }
    return out;
}

// Power-on machine and program state; COM2 wired to `text` at 115200 8N1.
inline void BootProgram(const std::string& text) {
    using namespace pemra;
    plat::reset_headless();
    ResetProgram();
    plat::machine().pc.wire(2, std::make_unique<support::MemoryLine>(text, true));
    port = 2;
    speed = 115200;
    parity = 0;
    bits = 8;
    stopbits = 1;
    pcomport = new serial(port, speed, parity, bits, stopbits);
}

inline void ShutProgram() {
    delete pemra::pcomport;
    pemra::pcomport = nullptr;
}

// One pass of the main loop, `later` after the last (one character time by default): the
// keyboard check (a safe point, where the due byte raises the interrupt and com_int puts it in
// the ring), one byte from the ring routed by mode and focus, and the clock while a game is
// followed. True when a byte was handled.
inline bool Pass(int64_t later = kCharNs) {
    using namespace pemra;
    if (later) plat::advance_test_time(later);
    if (kbhit()) HandleKeyboard();
    char c;
    *pcomport >> c;
    const bool got = static_cast<unsigned char>(c) != 255;
    if (got) RouteByte(c);
    if (current_game && client) UpdateClock();
    return got;
}

// A frame's time of bytes at once, as a program woken once a frame on a flowing line gets
// them: the bytes that fell due meanwhile come back to back into the ring, which the passes
// that follow empty. How many bytes were handled.
inline int64_t FrameOfPasses() {
    constexpr int64_t kFrameNs = 40'000'000;
    int64_t bytes = Pass(kFrameNs);
    while (Pass(0))
        ++bytes;
    return bytes;
}

} // namespace benchrig
