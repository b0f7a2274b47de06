// The game server under load and abuse: 200 clients on loopback at once for
// PEMRA_LOAD_SECONDS (20 s in CI, longer by hand) logging in, playing the built-in opponent
// and each other, observing, vanishing in mid-game and coming back, and three flooders; the
// server must keep answering the others promptly and keep its memory bounded.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "durations.h"
#include "load_client.h"
#include "load_crowd.h"
#include "proc_usage.h"
#include "server_process.h"

namespace stress {
namespace {

// A newcomer once the crowd has gone: logs in and asks who is on, within timeout_ms.
bool newcomer_is_served(int port, int timeout_ms, std::string& said) {
    LoadClient c;
    if (!c.connect(port)) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> lines;
    bool welcomed = false;
    while (std::chrono::steady_clock::now() < end) {
        lines.clear();
        if (!c.pump(lines)) return false;
        for (const std::string& line : lines) {
            said += line + "\n";
            if (line == "login: ") c.queue("newcomer\r\n");
            if (line.rfind("Welcome, ", 0) == 0) {
                welcomed = true;
                c.queue("who\r\n");
            }
            if (welcomed && line.rfind("Players online: ", 0) == 0) return true;
        }
        pollfd p{c.fd(), c.events(true), 0};
        ::poll(&p, 1, 10);
    }
    return false;
}

TEST(ServerLoad, TwoHundredClientsPlayObserveVanishAndFloodWhileTheOthersAreServed) {
    const int seconds = load_seconds();
    ServerProcess server;
    std::string error;
    ASSERT_TRUE(server.start(XQSERVER_BIN, {"--no-engine", "--max-clients", "256"}, 10000, error))
        << error;

    CrowdOptions options;
    options.port = server.port();
    Crowd crowd(options);
    if (!crowd.log_in_all(30000)) {
        for (const std::string& p : crowd.problems())
            ADD_FAILURE() << p;
        FAIL() << "not every client could log in";
    }
    // The first games are under way and every connection has its buffers: measure from here.
    crowd.run_for(2000);
    const Memory start = read_memory(server.pid());
    const auto t0 = std::chrono::steady_clock::now();
    crowd.run_for(seconds * 1000);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const Memory end = read_memory(server.pid());
    ASSERT_TRUE(server.running()) << "the server ended under load";
    const CrowdFigures& f = crowd.figures();

    printf("[ load     ] %d s, %d clients at once (%d online at most), all in after %d ms, %llu "
           "logins, %llu games started, %llu ended, %llu moves (%.0f/s), move report p99 %d ms, "
           "max %d ms\n"
           "[ load     ] %llu observed reports, %llu vanished in mid-game, %llu forfeits, "
           "flooder cut off %llu times, %llu flood bytes; probe: %llu answers, max %d ms\n"
           "[ load     ] received %llu lines, %llu bytes (%.0f kB/s), sent %llu bytes; server "
           "VmRSS %ld kB at start, %ld kB at end, VmHWM %ld kB at start, %ld kB at end\n",
           seconds, f.clients_at_once, f.players_online_max, f.login_ms,
           static_cast<unsigned long long>(f.logins),
           static_cast<unsigned long long>(f.games_started),
           static_cast<unsigned long long>(f.games_ended), static_cast<unsigned long long>(f.moves),
           double(f.moves) / elapsed, f.move_latency_p99_ms, f.move_latency_max_ms,
           static_cast<unsigned long long>(f.observed), static_cast<unsigned long long>(f.vanished),
           static_cast<unsigned long long>(f.forfeits), static_cast<unsigned long long>(f.cut_off),
           static_cast<unsigned long long>(f.flood_bytes),
           static_cast<unsigned long long>(f.probe_answers), f.probe_latency_max_ms,
           static_cast<unsigned long long>(f.lines_in), static_cast<unsigned long long>(f.bytes_in),
           double(f.bytes_in) / elapsed / 1024, static_cast<unsigned long long>(f.bytes_out),
           start.rss_kb, end.rss_kb, start.hwm_kb, end.hwm_kb);
    fflush(stdout);

    for (const std::string& p : crowd.problems())
        ADD_FAILURE() << p;
    EXPECT_GE(f.clients_at_once, 200);
    EXPECT_GE(f.players_online_max, 195);
    // Everyone did what they came for.
    EXPECT_GT(f.moves, 1000u);
    EXPECT_GT(f.games_ended, 0u);
    EXPECT_GT(f.observed, 0u);
    EXPECT_GT(f.vanished, 0u);
    EXPECT_GT(f.forfeits, 0u);
    // The flooder that never reads is shown the door; the others' answers stay prompt.
    EXPECT_GT(f.cut_off, 0u);
    EXPECT_GT(f.probe_answers, uint64_t(seconds));
    EXPECT_LT(f.probe_latency_max_ms, 2000);
    // Memory: the first seconds' worth is all it needs.
    EXPECT_LE(end.rss_kb, start.rss_kb + 16384);

    crowd.leave();
    std::string said;
    EXPECT_TRUE(newcomer_is_served(server.port(), 5000, said)) << said;
    // Nothing the crowd did leaves the server busy: a quiet second costs it next to nothing.
    const double cpu_before = read_cpu_seconds(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the measured stretch
    EXPECT_LT(read_cpu_seconds(server.pid()) - cpu_before, 0.1) << "seconds of processor time";
    EXPECT_EQ(server.stop(10000), 0) << "the server's exit status after SIGTERM";
}

} // namespace
} // namespace stress
