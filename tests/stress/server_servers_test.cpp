// The same load spread over several servers on one PostgreSQL store: PEMRA_LOAD_SERVERS servers
// (tools/load --servers N --db URL sets it, with PEMRA_LOAD_DB) share PEMRA_LOAD_CLIENTS
// clients (1,000 unless set) playing at a person's pace, one crowd per server, for
// PEMRA_LOAD_SECONDS; the logins a second and the move reports' p99 are told. The figures are
// for reading, not pass or fail; without the variables the case is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "durations.h"
#include "load_crowd.h"
#include "proc_usage.h"
#include "support/server_process.h"

namespace stress {
namespace {

int env_number(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

TEST(ServerLoad, ServersSharingOneStore) {
    const int servers = env_number("PEMRA_LOAD_SERVERS", 0);
    const char* db = std::getenv("PEMRA_LOAD_DB");
    if (servers < 1 || !db || !*db)
        GTEST_SKIP() << "PEMRA_LOAD_SERVERS and PEMRA_LOAD_DB are not set (tools/load --servers)";
    const int clients = env_number("PEMRA_LOAD_CLIENTS", 1000);
    const int seconds = load_seconds();
    const int each = clients / servers;

    std::vector<std::unique_ptr<support::ServerProcess>> procs;
    for (int i = 0; i < servers; ++i) {
        auto p = std::make_unique<support::ServerProcess>();
        p->throwaway_store = false; // the shared store is the point
        std::string error;
        // All from loopback, as through a trusted front end: the limits before login raised (the
        // hourly allowance of new accounts is counted in the shared store, for all servers).
        const std::string seats = std::to_string(each + 64);
        ASSERT_TRUE(p->start(XQSERVER_BIN,
                             {"--no-engine", "--max-clients", seats, "--max-per-address", seats,
                              "--max-waiting", seats, "--registrations-per-hour", "1000000", "--db",
                              db, "--server-name", "s" + std::to_string(i)},
                             10000, error))
            << error;
        procs.push_back(std::move(p));
    }
    std::vector<std::unique_ptr<Crowd>> crowds;
    for (int i = 0; i < servers; ++i) {
        // The proportions and the pace of the one-server scale test.
        CrowdOptions o = person_paced_crowd(each, procs[size_t(i)]->port());
        o.seed = uint64_t(i + 1);
        o.prefix = std::string(1, char('a' + i % 26));
        crowds.push_back(std::make_unique<Crowd>(o));
    }
    // Each crowd in a thread of its own, as each server is a process of its own.
    std::vector<double> cpu0(size_t(servers), 0.0), cpu(size_t(servers), 0.0);
    std::vector<char> in(size_t(servers), 0); // not vector<bool>: each thread writes its own
    double elapsed = 0;
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < servers; ++i)
            threads.emplace_back(
                [&, i] { in[size_t(i)] = crowds[size_t(i)]->log_in_all(600'000); });
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < servers; ++i)
            ASSERT_TRUE(in[size_t(i)]) << "the crowd of server " << i << " did not all log in";
        threads.clear();
        for (int i = 0; i < servers; ++i)
            cpu0[size_t(i)] = read_cpu_seconds(procs[size_t(i)]->pid());
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < servers; ++i)
            threads.emplace_back([&, i] { crowds[size_t(i)]->run_for(seconds * 1000); });
        for (auto& t : threads)
            t.join();
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (int i = 0; i < servers; ++i)
            cpu[size_t(i)] = read_cpu_seconds(procs[size_t(i)]->pid()) - cpu0[size_t(i)];
    }
    uint64_t logins = 0, moves = 0;
    int login_ms = 1, p99 = 0, worst = 0;
    for (int i = 0; i < servers; ++i) {
        const CrowdFigures& f = crowds[size_t(i)]->figures();
        logins += f.first_logins;
        login_ms = std::max(login_ms, f.login_ms);
        moves += f.moves;
        p99 = std::max(p99, f.move_latency_p99_ms);
        worst = std::max(worst, f.move_latency_max_ms);
        std::printf("[ servers  ] server %d: %d clients, move report p99 %d ms, max %d ms, %.0f%% "
                    "of a core\n",
                    i, f.clients_at_once, f.move_latency_p99_ms, f.move_latency_max_ms,
                    100 * cpu[size_t(i)] / elapsed);
        for (const std::string& p : crowds[size_t(i)]->problems())
            ADD_FAILURE() << "server " << i << ": " << p;
    }
    std::printf("[ servers  ] %d servers on one PostgreSQL, %d clients: logins %d/s, %d moves/s, "
                "move report p99 %d ms (the worst server's), max %d ms\n",
                servers, clients, int(double(logins) * 1000 / login_ms),
                int(double(moves) / elapsed), p99, worst);
    std::fflush(stdout);
    for (auto& c : crowds)
        c->leave();
    for (auto& p : procs)
        EXPECT_EQ(p->stop(10000), 0);
}

} // namespace
} // namespace stress
