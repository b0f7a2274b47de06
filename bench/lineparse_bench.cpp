// LineParse on each kind of line the server sends, with the state each kind expects.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "common.h"
#include "program_rig.h"

namespace {

struct Kind {
    const char* name;
    const char* lines[2]; // used in turn, so that a move goes back where it came from
    int follow;           // game followed before each line (-1: leave as the line left it)
};

const Kind kKinds[] = {
    {"move_line", {"(x) H2-E2", "(x) E2-H2"}, -1},
    {"save_notice", {"Game Saved xyz", "Game Saved xyz"}, -1},
    {"creation",
     {"Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620",
      "Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620"},
     7},
    {"game_notice", {"Game 9 Eta x Theta xyz", "Game 9 Eta x Theta xyz"}, 7},
    {"move_report",
     {"Game 7 Alpha x Beta 1 H2-E2 893 900 0 1500 1620",
      "Game 7 Alpha x Beta 2 E2-H2 893 890 0 1500 1620"},
     7},
    {"observe_other", {"observe: Games 7", "observe: Games 7"}, -1},
    {"observation_ended",
     {"observe: Game 12 Gamma x Delta xyz", "observe: Game 12 Gamma x Delta xyz"},
     12},
    {"observation_added",
     {"observe: Game 12 Gamma x Delta added list. 3 B0-C2 840 870 0 1710 1655",
      "observe: Game 12 Gamma x Delta added list. 0 B0-C2 840 870 0 1710 1655"},
     7},
    {"other_text",
     {"Alpha tells you: a fine opening, shall we go on?",
      "Alpha tells you: a fine opening, shall we go on?"},
     -1},
};

void BM_LineParse(benchmark::State& state, const Kind& kind) {
    benchrig::BootProgram("\r\n");
    pemra::InitWin();
    char creation[] = "Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620";
    pemra::LineParse(creation);
    char line[2][160];
    for (int k = 0; k < 2; ++k)
        std::strcpy(line[k], kind.lines[k]);
    int64_t bytes = 0;
    int turn = 0;
    for (auto _ : state) {
        if (kind.follow >= 0) pemra::current_game = int16_t(kind.follow);
        char work[160];
        std::strcpy(work, line[turn]);
        benchmark::DoNotOptimize(pemra::LineParse(work));
        bytes += int64_t(std::strlen(line[turn])) + 2; // the line with its CR LF
        turn ^= 1;
        plat::advance_test_time(benchrig::kCharNs); // KillGame's sends find the line free
    }
    benchrig::ReportBytes(state, bytes);
    benchrig::ShutProgram();
}

struct Register {
    Register() {
        for (const Kind& k : kKinds)
            benchmark::RegisterBenchmark((std::string("BM_LineParse/") + k.name).c_str(),
                                         BM_LineParse, k);
    }
} registered;

} // namespace
