// xqserver: a xiangqi game server for PEMRA-HZ and other line-based clients.
#include <csignal>
#include <cstdio>
#include <memory>

#include "engine_opponent.h"
#include "options.h"
#include "server.h"

namespace {

xq::Server* running = nullptr;

void on_signal(int) {
    if (running) running->stop();
}

} // namespace

int main(int argc, char** argv) {
    xq::Options opt;
    std::string error;
    if (!xq::parse_options(argc - 1, argv + 1, opt, error)) {
        std::fprintf(stderr, "xqserver: %s\n%s", error.c_str(), xq::USAGE);
        return 2;
    }
    if (opt.help) {
        std::fputs(xq::USAGE, stdout);
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    xq::SteadyTime time;

    std::unique_ptr<xq::Opponent> opponent;
    const std::string engine = opt.use_engine
                                   ? (opt.engine_path.empty() ? xq::find_engine() : opt.engine_path)
                                   : std::string();
    if (!engine.empty()) {
        auto e = std::make_unique<xq::EngineOpponent>(engine, opt.server.lobby.think_ms);
        if (e->start(time.now_ms())) opponent = std::move(e);
    }
    if (!opponent) opponent = std::make_unique<xq::SimpleOpponent>();

    xq::Server server(opt.server, time, *opponent);
    if (!server.listen(error)) {
        std::fprintf(stderr, "xqserver: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on %s\n", server.address().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "xqserver: the built-in opponent is the %s\n",
                 opponent->describe().c_str());

    running = &server;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    server.run();
    running = nullptr;
    return 0;
}
