// Received bytes through one pass of the main loop each: the UART's interrupt, com_int and the
// ring, the output mode of the current mode and focus, the screen; in terminal and client mode,
// a byte at a time and a frame's bytes at once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "common.h"
#include "program_rig.h"

namespace {

using benchrig::Pass;

void Run(benchmark::State& state) {
    int64_t bytes = 0;
    for (auto _ : state)
        bytes += Pass();
    if (pemra::SError) state.SkipWithError("receive buffer overflow");
    benchrig::ReportBytes(state, bytes);
}

// Client mode as ESC leaves it, following game 7 with its clock running.
void EnterClientFollowingGame() {
    pemra::InitWin();
    char creation[] = "Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620";
    pemra::LineParse(creation);
    pemra::CommWin();
    pemra::gotoxy(1, 1);
}

// Terminal mode: every byte to the 80x24 terminal window, which scrolls a line at a time.
void BM_ReceiveTerminal(benchmark::State& state) {
    benchrig::BootProgram(benchrig::TerminalText());
    pemra::PaintTerminalScreen();
    Run(state);
    benchrig::ShutProgram();
}
BENCHMARK(BM_ReceiveTerminal);

// Terminal mode, the bytes of a frame's time caught up at once, as on a flowing line.
void BM_ReceiveTerminalFrame(benchmark::State& state) {
    benchrig::BootProgram(benchrig::TerminalText());
    pemra::PaintTerminalScreen();
    int64_t bytes = 0;
    for (auto _ : state)
        bytes += benchrig::FrameOfPasses();
    if (pemra::SError) state.SkipWithError("receive buffer overflow");
    benchrig::ReportBytes(state, bytes);
    benchrig::ShutProgram();
}
BENCHMARK(BM_ReceiveTerminalFrame);

// Client mode, communication window focused: lines of no game kind (shown, parsed, ignored).
void BM_ReceiveClientText(benchmark::State& state) {
    benchrig::BootProgram(benchrig::TerminalText());
    EnterClientFollowingGame();
    Run(state);
    benchrig::ShutProgram();
}
BENCHMARK(BM_ReceiveClientText);

// Client mode: move reports of the followed game, a piece going back and forth, each one
// redrawing a panel and two board points.
void BM_ReceiveClientMoves(benchmark::State& state) {
    benchrig::BootProgram("Game 7 Alpha x Beta 1 H2-E2 893 900 0 1500 1620\r\n"
                          "Game 7 Alpha x Beta 2 E2-H2 893 890 0 1500 1620\r\n");
    EnterClientFollowingGame();
    Run(state);
    benchrig::ShutProgram();
}
BENCHMARK(BM_ReceiveClientMoves);

// Client mode with the board focused: each byte written at the kept communication cursor.
void BM_ReceiveClientBoardFocus(benchmark::State& state) {
    benchrig::BootProgram(benchrig::TerminalText());
    EnterClientFollowingGame();
    pemra::SwitchWin();
    Run(state);
    benchrig::ShutProgram();
}
BENCHMARK(BM_ReceiveClientBoardFocus);

} // namespace
