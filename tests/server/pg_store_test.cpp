// The PostgreSQL store's own ways, on a real throwaway cluster: databases it cannot reach or use
// refused with one line, servers that start together migrating once, and connections cut under
// it (even during a game's end) made again without losing or doubling anything.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "pg_cluster.h"
#include "store/async_store.h"
#include "store/pg_store.h"

namespace xq::test {
namespace {

GameRecord a_game(const std::string& key, const std::string& red, const std::string& black,
                  const char* result, int plies) {
    GameRecord g;
    g.key = key;
    g.red = red;
    g.black = black;
    g.result = result;
    g.termination = "a test";
    g.base_s = 60;
    for (int i = 0; i < plies; ++i)
        g.moves.push_back({i % 2 ? "H9-G7" : "H2-E2", 60'000 - i, 60'000 - i});
    return g;
}

// Ends every connection the store has open in db (as an administrator or a failing network
// would); the number ended.
int cut(PgDatabase& db) {
    return std::atoi(db.value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                              "WHERE datname = current_database() AND application_name = "
                              "'xqserver'")
                         .c_str());
}

TEST(PgStore, DatabasesItCannotUseAreRefusedWithOneLine) {
    PgDatabase db;
    ASSERT_TRUE(db.ok()) << db.error;
    { PgStore made(db.url); }
    PgDatabase newer;
    ASSERT_TRUE(newer.ok()) << newer.error;
    { PgStore made(newer.url); }
    ASSERT_TRUE(newer.exec("UPDATE schema_version SET version = 9"));
    struct Case {
        std::string url, why;
    } cases[] = {
        {pg_url(db.dir + "/nowhere", "xq"), "No such file or directory"},
        {pg_url(db.dir, "no_such_database"), "database \"no_such_database\" does not exist"},
        {"postgresql:///xq?host=" + db.dir + "&user=nobody", "role \"nobody\" does not exist"},
        {"postgresql://[", "end of string reached"},
        {newer.url, "written by a newer xqserver (schema version 9; this one knows up to " +
                        std::to_string(PG_SCHEMA_VERSION) + ")"},
    };
    for (const Case& c : cases) {
        try {
            PgStore s(c.url);
            ADD_FAILURE() << c.url << " was taken";
        } catch (const StoreError& e) {
            const std::string why = e.what();
            EXPECT_NE(why.find(c.why), std::string::npos) << c.url << ": " << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        }
    }
}

TEST(PgStore, ServersStartingTogetherMigrateOnce) {
    PgDatabase db;
    ASSERT_TRUE(db.ok()) << db.error;
    std::vector<std::thread> servers;
    std::atomic<int> failed{0};
    for (int i = 0; i < 6; ++i)
        servers.emplace_back([&] {
            try {
                PgStore s(db.url);
                s.add_account(
                    {"x" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())),
                     "h", 1500, 0, 1, 0});
            } catch (const StoreError& e) {
                ++failed;
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : servers)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(db.value("SELECT count(*) || ':' || max(version) FROM schema_version"),
              "1:" + std::to_string(PG_SCHEMA_VERSION));
    EXPECT_EQ(db.value("SELECT count(*) FROM accounts"), "6");
}

TEST(PgStore, ACutConnectionIsMadeAgainAndTheCallGoesThrough) {
    PgDatabase db;
    ASSERT_TRUE(db.ok()) << db.error;
    PgStore s(db.url);
    ASSERT_TRUE(s.add_account({"alice", "h", 1500, 0, 1, 0}));
    const int first = s.backend_pid();
    ASSERT_EQ(cut(db), 1);
    EXPECT_EQ(s.account("ALICE")->handle, "alice");
    EXPECT_EQ(s.reconnects(), 1);
    EXPECT_NE(s.backend_pid(), first);
    // A registration whose answer was lost finds its own row, not a rival's.
    ASSERT_EQ(cut(db), 1);
    EXPECT_TRUE(s.add_account({"bob", "hb", 1500, 0, 7, 0}));
    EXPECT_FALSE(s.add_account({"BOB", "other", 1500, 0, 8, 0}));
}

// Games end one after another while the store's connection is cut again and again: every game
// is stored exactly once, with all its moves, and the ratings are what the games say.
TEST(PgStore, ConnectionsCutDuringGameEndsLoseAndDoubleNothing) {
    PgDatabase db;
    ASSERT_TRUE(db.ok()) << db.error;
    PgStore s(db.url);
    for (const char* h : {"alice", "Computer"})
        ASSERT_TRUE(s.add_account({h, "h", 1500, 0, 1, 0}));
    constexpr int GAMES = 150;
    std::atomic<bool> done{false};
    std::atomic<int> cuts{0};
    std::thread cutter([&] {
        while (!done) {
            cuts += cut(db);
            // Room for a new connection to be made and used: a cut every few games.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::map<std::string, FinishedGame> told;
    int failures = 0;
    for (int i = 0; i < GAMES; ++i) {
        const std::string key = "game-" + std::to_string(i);
        try {
            told[key] =
                s.finish_game(a_game(key, "alice", "Computer", i % 3 ? "1-0" : "0-1", 1 + i % 7));
        } catch (const StoreError& e) {
            ++failures;
            ADD_FAILURE() << key << ": " << e.what();
        }
    }
    done = true;
    cutter.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(cuts, 0);
    EXPECT_GT(s.reconnects(), 0);
    EXPECT_EQ(db.value("SELECT count(*) || '/' || count(DISTINCT key) FROM games"),
              std::to_string(GAMES) + "/" + std::to_string(GAMES));
    int rating = 1500, n = 0;
    s.each_game([&](const GameRecord& g) {
        ++n;
        EXPECT_EQ(g.red_rating, rating) << g.id;
        EXPECT_EQ(int(g.moves.size()), g.plies) << g.id;
        rating = g.red_after;
    });
    EXPECT_EQ(n, GAMES);
    EXPECT_EQ(s.account("alice")->rating, rating);
    EXPECT_EQ(s.account("alice")->games, GAMES);
    EXPECT_EQ(s.account("Computer")->games, GAMES);
    // What each caller was told is what is stored.
    for (const auto& [key, f] : told)
        EXPECT_EQ(s.finish_game(a_game(key, "alice", "Computer", "1-0", 1)), f) << key;
    std::printf("[ cut      ] %d connections cut, %d made again\n", int(cuts), s.reconnects());
}

// A batch of the worker's is cut by a lost connection twice, once halfway and once at its end:
// it is run again whole over a new connection, and what it stores is what one run stores:
// counts counted once, the moves, the game and the account there once; every job is told it
// went through, in order.
TEST(PgStore, ABatchCutByALostConnectionLosesAndDoublesNothing) {
    PgDatabase db;
    ASSERT_TRUE(db.ok()) << db.error;
    PgStore s(db.url);
    for (const char* h : {"alice", "bob"})
        ASSERT_TRUE(s.add_account({h, "h", 1500, 0, 1, 0}));
    LiveGameRow live;
    live.key = "live-1";
    live.red = "alice";
    live.black = "bob";
    live.base_s = 60;
    s.open_live(live);
    AsyncStore async(s, AsyncStore::Mode::THREAD);
    // The first job runs alone and waits until all the others are queued behind it.
    std::promise<void> started, queued;
    std::shared_future<void> all_queued = queued.get_future().share();
    async.call<void>(
        [&started, all_queued](Store&) {
            started.set_value();
            all_queued.wait_for(std::chrono::seconds(10));
        },
        {});
    started.get_future().wait_for(std::chrono::seconds(10));
    constexpr int JOBS = 20, CUT = 9, ACCOUNT = 13, GAME_END = 18;
    std::atomic<int> cut_runs{0}, last_runs{0}, cuts{0};
    std::vector<std::string> told;
    int ply = 0, events = 0;
    for (int i = 0; i < JOBS; ++i) {
        std::function<std::string(Store&)> job;
        if (i % 4 == 0) {
            job = [](Store& st) { return std::to_string(st.add_event("fail", "10.0.0.9", 600)); };
            ++events;
        } else if (i == ACCOUNT) {
            job = [](Store& st) {
                return std::string(st.add_account({"carol", "hc", 1500, 0, 5, 0}) ? "added"
                                                                                  : "taken");
            };
        } else if (i == GAME_END) {
            job = [](Store& st) {
                return std::to_string(st.finish_game(a_game("end-1", "alice", "bob", "1-0", 4)).id);
            };
        } else {
            const int p = ++ply;
            const bool cut_here = i == CUT, last = i == JOBS - 1;
            job = [&, p, cut_here, last](Store& st) {
                // Halfway, before the job's call, the first time; at the end, after it.
                if (cut_here && cut_runs++ == 0) cuts += cut(db);
                st.append_moves("live-1", p, {{"m" + std::to_string(p), p, p}});
                if (last && last_runs++ == 0) cuts += cut(db);
                return std::string("moved");
            };
        }
        async.call<std::string>(job, [&, i](StoreOutcome<std::string> o) {
            told.push_back(std::to_string(i) + " " + (o.ok() ? *o.value : o.error));
        });
    }
    queued.set_value();
    async.drain();
    EXPECT_EQ(cuts, 2);
    EXPECT_EQ(s.reconnects(), 2);
    EXPECT_EQ(async.batches(), 1u);
    const std::string game_id = db.value("SELECT id FROM games WHERE key = 'end-1'");
    ASSERT_EQ(told.size(), size_t(JOBS));
    for (int i = 0, event = 0; i < JOBS; ++i) {
        const std::string want = i % 4 == 0      ? std::to_string(++event)
                                 : i == ACCOUNT  ? "added"
                                 : i == GAME_END ? game_id
                                                 : "moved";
        EXPECT_EQ(told[i], std::to_string(i) + " " + want);
    }
    EXPECT_EQ(s.count_events("fail", "10.0.0.9", 600), events);
    EXPECT_EQ(db.value("SELECT count(*) FROM games"), "1");
    EXPECT_EQ(db.value("SELECT count(*) FROM accounts WHERE handle = 'carol'"), "1");
    EXPECT_EQ(s.account("alice")->games, 1);
    const auto g = s.live_game("live-1");
    ASSERT_TRUE(g);
    ASSERT_EQ(int(g->moves.size()), ply);
    for (int p = 1; p <= ply; ++p)
        EXPECT_EQ(g->moves[p - 1].text, "m" + std::to_string(p));
}

// A database gone for longer than the store waits fails the call, with the reason.
TEST(PgStore, ADatabaseGoneForLongerThanTheRetryFailsTheCall) {
    PgCluster own;
    ASSERT_TRUE(own.ok()) << own.error();
    PgStore s(pg_url(own.dir(), "postgres"), std::chrono::milliseconds(300));
    ASSERT_FALSE(s.account("alice"));
    std::string error;
    ASSERT_TRUE(PgCluster::stop(own.dir(), error)) << error;
    try {
        s.account("alice");
        ADD_FAILURE() << "a call succeeded without a database";
    } catch (const StoreError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("the database is out of reach: ", 0), 0u) << e.what();
    }
}

TEST(PgStore, APasswordInTheUrlIsNotShown) {
    struct Case {
        std::string in, shown;
    } cases[] = {
        {"postgresql://xq:s3cret@db.example.net/xq", "postgresql://xq:***@db.example.net/xq"},
        {"postgresql://xq@db.example.net/xq", "postgresql://xq@db.example.net/xq"},
        {"postgresql:///xq?host=/run/postgresql", "postgresql:///xq?host=/run/postgresql"},
        {"postgresql:///xq?user=xq&password=pw&sslmode=require",
         "postgresql:///xq?user=xq&password=***&sslmode=require"},
        {"postgres://u:p@h:5433/d?password=q", "postgres://u:***@h:5433/d?password=***"},
        {"postgresql://h/d?options=a:b@c", "postgresql://h/d?options=a:b@c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redacted_conninfo(c.in), c.shown) << c.in;
    for (const char* db : {"postgresql://x", "postgres:///y"})
        EXPECT_TRUE(is_pg_url(db)) << db;
    for (const char* db : {"x.db", ":memory:", "postgresql.db", "/var/lib/postgresql/x.db"})
        EXPECT_FALSE(is_pg_url(db)) << db;
}

} // namespace
} // namespace xq::test
