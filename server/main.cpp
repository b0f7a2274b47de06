// xqserver: a xiangqi game server for PEMRA-HZ and other line-based clients.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include "engine/engine_opponent.h"
#include "engine/engine_pool.h"
#include "lobby/password_hasher.h"
#include "net/server.h"
#include "options.h"
#include "store/async_store.h"
#include "store/pg_bus.h"
#include "store/pg_store.h"
#include "store/pgn_export.h"
#include "store/sqlite_store.h"
#include "store/store_open.h"
#include "web/web_server.h"

namespace {

xq::Server* running = nullptr;

void on_signal(int) {
    if (running) running->stop();
}

std::string store_path(const xq::Options& opt) {
    if (!opt.db_path.empty()) return opt.db_path;
    std::string error;
    std::string path = xq::default_store_path(error);
    if (path.empty())
        std::fprintf(stderr, "xqserver: cannot make the store's folder: %s\n", error.c_str());
    return path;
}

std::string host_name() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "xqserver";
    // It goes into a PGN tag line, which must stay short enough for a client's line.
    return std::string(name).substr(0, 64);
}

// Writes every stored game to the file named by --export-pgn.
int export_pgn(const xq::Options& opt) {
    const std::string path = store_path(opt);
    if (path.empty()) return 1;
    try {
        std::unique_ptr<xq::Store> store;
        if (xq::is_pg_url(path))
            store = std::make_unique<xq::PgStore>(path);
        else
            store = std::make_unique<xq::SqliteStore>(path, xq::SqliteStore::Use::READ);
        const xq::ExportResult r =
            xq::export_pgn(*store, opt.export_pgn, host_name(),
                           {path, path + "-wal", path + "-shm", path + "-journal"});
        if (!r.ok) {
            std::fprintf(stderr, "xqserver: %s\n", r.error.c_str());
            return 1;
        }
        std::fprintf(stderr, "xqserver: %d games written to %s\n", r.games, opt.export_pgn.c_str());
        return 0;
    } catch (const xq::StoreError& e) {
        std::fprintf(stderr, "xqserver: store %s: %s\n", xq::store_name(path).c_str(), e.what());
        return 1;
    }
}

// Every client is a descriptor: the soft limit is raised to the hard one, and unless
// --max-clients says otherwise the server takes as many clients as leave room for its own
// descriptors (the store's files, the engines, the loop's, a few to spare).
// Returns the descriptor limit (0 if unknown), said at start beside the clients.
size_t fit_clients(xq::Options& opt) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    const auto limit = size_t(std::min<rlim_t>(lim.rlim_cur, 1u << 20));
    const size_t engines =
        size_t(opt.use_engine ? (opt.engines ? opt.engines : xq::default_engines()) : 0);
    const size_t reserve = std::min(64 + engines, limit / 2);
    if (!opt.max_clients_given) opt.server.max_clients = std::max<size_t>(1, limit - reserve);
    return limit;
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
    if (opt.version) {
        std::puts("xqserver (PEMRA-HZ) " XQSERVER_VERSION);
        return 0;
    }
    if (!opt.export_pgn.empty()) return export_pgn(opt);
    std::signal(SIGPIPE, SIG_IGN);
    const size_t descriptors = fit_clients(opt);
    xq::SteadyTime time;

    const std::string path = store_path(opt);
    if (path.empty()) return 1;
    const std::string name = xq::store_name(path);
    std::unique_ptr<xq::Store> store;
    try {
        store = xq::open_store(path);
    } catch (const xq::StoreError& e) {
        std::fprintf(stderr, "xqserver: store %s: %s\n", name.c_str(), e.what());
        return 1;
    }
    // Declared after the backend and before the server: at the end the server goes first, then
    // the worker finishes what was queued (a game's record), then the backend closes.
    // With PostgreSQL its jobs (logins, lists, a game's end) are mostly a statement or two that
    // commit on their own: a batch would add its savepoints' round trips and save little. The
    // moves, a transaction each, are batched on the connection of their own (below).
    xq::AsyncStore async_store(*store, xq::AsyncStore::Mode::THREAD, !xq::is_pg_url(path));
    // A PostgreSQL store keeps the games in progress through a connection of their own, so that
    // a game's end waiting on the database holds up no one's moves.
    std::unique_ptr<xq::Store> live_backend;
    std::unique_ptr<xq::AsyncStore> live_store;
    if (xq::is_pg_url(path)) {
        try {
            live_backend = xq::open_store(path);
        } catch (const xq::StoreError& e) {
            std::fprintf(stderr, "xqserver: store %s: %s\n", name.c_str(), e.what());
            return 1;
        }
        live_store = std::make_unique<xq::AsyncStore>(*live_backend, xq::AsyncStore::Mode::THREAD);
    }
    xq::PasswordHasher hasher(opt.fast_hash ? xq::TEST_HASH_COST : xq::DEFAULT_HASH_COST,
                              xq::PasswordHasher::default_threads());
    opt.server.lobby.site = host_name();

    std::unique_ptr<xq::Opponent> opponent;
    const std::string engine = opt.use_engine
                                   ? (opt.engine_path.empty() ? xq::find_engine() : opt.engine_path)
                                   : std::string();
    if (!engine.empty()) {
        auto pool = std::make_unique<xq::EnginePool>(
            engine, opt.server.lobby.think_ms, opt.engines ? opt.engines : xq::default_engines());
        if (pool->start(time.now_ms())) opponent = std::move(pool);
    }
    if (!opponent) opponent = std::make_unique<xq::SimpleOpponent>();

    // The web view reads the store through a connection of its own, so it needs a store that
    // can be opened twice.
    std::unique_ptr<xq::web::LiveFeed> feed;
    std::unique_ptr<xq::web::WebServer> web;
    if (opt.http_port >= 0) {
        if (path == ":memory:") { // gone with its one connection
            std::fputs("xqserver: --http needs a store in a file or a database: the web view "
                       "reads it on its own\n",
                       stderr);
            return 1;
        }
        try {
            feed = std::make_unique<xq::web::LiveFeed>();
            xq::web::WebOptions wo;
            wo.bind = opt.http_bind;
            wo.port = opt.http_port;
            wo.site = opt.server.lobby.site;
            // PostgreSQL: a connection of its own; SQLite: the file again, read only.
            std::unique_ptr<xq::Store> reader =
                xq::is_pg_url(path)
                    ? xq::open_store(path)
                    : std::make_unique<xq::SqliteStore>(path, xq::SqliteStore::Use::READ);
            web = std::make_unique<xq::web::WebServer>(wo, std::move(reader), *feed);
        } catch (const xq::StoreError& e) {
            std::fprintf(stderr, "xqserver: store %s: %s\n", name.c_str(), e.what());
            return 1;
        }
    }

    std::unique_ptr<xq::PgBus> bus; // outlives the server, which watches it
    try {
        xq::Server server(opt.server, time, *opponent, async_store, hasher);
        if (!server.listen(error) || (web && !web->listen(error))) {
            std::fprintf(stderr, "xqserver: %s\n", error.c_str());
            return 1;
        }
        std::string me;
        if (xq::is_pg_url(path)) {
            // A PostgreSQL store may be shared: this server takes its place among the others.
            // Short enough for a notification channel's name (63 bytes with its prefix).
            me = opt.server_name.empty()
                     ? host_name().substr(0, 32) + ":" + std::to_string(server.port())
                     : opt.server_name;
            bus = std::make_unique<xq::PgBus>(path, me);
            xq::Lobby& lobby = server.lobby();
            server.watch(bus->fd(), [&bus, &lobby] {
                for (const std::string& p : bus->take())
                    lobby.from_other_server(p);
            });
            lobby.join(me, opt.lease_s);
        }
        if (live_store) {
            server.lobby().use_live_store(*live_store);
            // Its completions run on the loop's thread as they come (this empties its eventfd).
            server.watch(live_store->fd(), [ls = live_store.get()] { ls->run_completions(); });
        } else {
            // One server owns the file: the games it was playing when it stopped or was killed
            // are adjourned now, with every move it reported.
            server.lobby().recover();
        }
        // A stop asked for as soon as it is listening is a planned stop too.
        running = &server;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        std::printf("listening on %s\n", server.address().c_str());
        if (web) {
            std::printf("web view on %s\n", web->address().c_str());
            server.set_watcher(feed.get());
            web->start();
        }
        std::fflush(stdout);
        std::fprintf(stderr, "xqserver: the built-in opponent is the %s\n",
                     opponent->describe().c_str());
        std::fprintf(stderr, "xqserver: up to %zu clients at once (descriptor limit %zu)\n",
                     opt.server.max_clients, descriptors);
        if (path == ":memory:")
            std::fputs("xqserver: accounts and games are kept in memory only\n", stderr);
        else
            std::fprintf(stderr, "xqserver: accounts and games are kept in %s\n", name.c_str());
        if (!me.empty())
            std::fprintf(stderr, "xqserver: this server is %s to the others on the store\n",
                         me.c_str());

        const bool ok = server.run(error);
        running = nullptr;
        if (web) web->stop();
        // Every game in progress is adjourned and kept, and its players told, before the end.
        server.finish(2000);
        // Its users' sessions end with it (the store's worker does it before the end).
        server.lobby().leave_servers();
        if (!ok) {
            std::fprintf(stderr, "xqserver: %s\n", error.c_str());
            return 1;
        }
    } catch (const xq::StoreError& e) {
        std::fprintf(stderr, "xqserver: store %s: %s\n", name.c_str(), e.what());
        return 1;
    }
    return 0;
}
