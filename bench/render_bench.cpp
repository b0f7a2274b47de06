// One frame of the terminal renderer: a whole screen of changed cells, one changed cell, and a
// frame of a text stream at the line's speed (the window scrolled by the lines that came in).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "machine/machine.h"
#include "screen/screen.h"
#include "term/renderer.h"

namespace {

struct Sink {
    int fd = ::open("/dev/null", O_WRONLY);
    ~Sink() { ::close(fd); }
};

bool Open(plat::term::Renderer& r, int fd, benchmark::State& state) {
    std::string error;
    for (const char* name : {"xterm-256color", "xterm", "screen"})
        if (r.open(name, fd, true, plat::now_ns, error)) {
            r.resize(80, 25);
            return true;
        }
    state.SkipWithError(("no terminfo entry: " + error).c_str());
    return false;
}

// Every cell differs from the frame before: other characters and other colours.
void Fill(plat::Screen& s, int phase) {
    for (int row = 0; row < plat::Screen::kRows; ++row)
        for (int col = 0; col < plat::Screen::kCols; ++col) {
            plat::Cell& c = s.at(col, row);
            c.ch = uint8_t('!' + (row * 7 + col + phase) % 90);
            c.attr = uint8_t(((row + phase) % 8) << 4 | ((col + phase) % 15 + 1));
        }
    s.touch();
}

void BM_RenderFullScreen(benchmark::State& state) {
    Sink sink;
    plat::term::Renderer r;
    if (!Open(r, sink.fd, state)) return;
    plat::Screen s;
    int phase = 0;
    int64_t out = 0;
    r.present(s, false);
    for (auto _ : state) {
        Fill(s, phase ^= 1);
        r.present(s, false);
        out += int64_t(r.last_frame_bytes());
    }
    state.counters["bytes_per_frame"] = double(out) / double(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderFullScreen);

void BM_RenderOneCell(benchmark::State& state) {
    Sink sink;
    plat::term::Renderer r;
    if (!Open(r, sink.fd, state)) return;
    plat::Screen s;
    Fill(s, 0);
    r.present(s, false);
    int64_t out = 0;
    int k = 0;
    for (auto _ : state) {
        plat::Cell& c = s.at(k % 80, (k / 80) % 25);
        c.ch = uint8_t(c.ch == 'x' ? 'y' : 'x');
        s.touch();
        r.present(s, false);
        out += int64_t(r.last_frame_bytes());
        k += 37;
    }
    state.counters["bytes_per_frame"] = double(out) / double(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderOneCell);

// Terminal mode while a text stream flows: the window above the status row scrolls, and a
// frame (25 a second) brings what 115,200 baud carries in its time, some 460 bytes of lines of
// 60 to 78 characters. The screens are made beforehand, so that only the frames are timed.
void BM_RenderStream(benchmark::State& state) {
    Sink sink;
    plat::term::Renderer r;
    if (!Open(r, sink.fd, state)) return;
    plat::Screen s;
    s.window(1, 1, 80, 24);
    const char* const words[] = {"line", "speed", "xiangqi", "board",  "server", "game",
                                 "move", "clock", "rook",    "cannon", "pawn",   "king"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::vector<plat::Screen> frames;
    int line = 0;
    for (int f = 0; f < 256; ++f) {
        for (int sent = 0; sent < 460;) {
            std::string text = std::to_string(1000000 + line++);
            const size_t width = 60 + next(19);
            while (text.size() < width)
                text += std::string(" ") + words[next(12)];
            text.resize(width);
            text += "\r\n";
            s.write(text.data(), text.size());
            sent += int(text.size());
        }
        frames.push_back(s);
    }
    int64_t out = 0;
    size_t f = 0;
    r.present(frames.back(), false);
    for (auto _ : state) {
        r.present(frames[f], false);
        out += int64_t(r.last_frame_bytes());
        f = (f + 1) % frames.size();
    }
    state.counters["bytes_per_frame"] = double(out) / double(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderStream);

} // namespace
