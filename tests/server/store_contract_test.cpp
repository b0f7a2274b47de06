// What every store must do, run against each backend (an SQLite file, a real PostgreSQL):
// accounts in any case, registration races, a finished game's transaction with ratings from the
// stored ones, idempotent by its key, history, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "pg_cluster.h"
#include "store/async_store.h"
#include "store/pg_store.h"
#include "store/sqlite_store.h"
#include "store_support.h"
#include "support/now_ms.h"
#include "text/text.h"

namespace xq::test {
namespace {

// One backend's store for one test, and what the tests need to reach behind it.
class Backend {
  public:
    virtual ~Backend() = default;
    // A new connection to the same store; nullptr where there is only one (an SQLite file is
    // one server's).
    virtual std::unique_ptr<Store> another() = 0;
    // Runs SQL directly in the database, beside the store.
    virtual void exec(const std::string& sql) = 0;
    // SQL for a trigger that fails every rating update of the handle "mallory".
    virtual std::vector<std::string> failing_trigger() const = 0;
    std::unique_ptr<Store> store;
};

class SqliteBackend final : public Backend {
  public:
    SqliteBackend() { store = std::make_unique<SqliteStore>(dir_.path() + "/x.db"); }
    std::unique_ptr<Store> another() override { return nullptr; }
    void exec(const std::string& sql) override {
        sql::Db raw(dir_.path() + "/x.db", false);
        raw.exec(sql.c_str());
    }
    std::vector<std::string> failing_trigger() const override {
        return {"CREATE TRIGGER no_mallory BEFORE UPDATE OF rating ON accounts "
                "WHEN NEW.handle = 'mallory' BEGIN SELECT RAISE(ABORT, 'mallory may not "
                "change'); END"};
    }

  private:
    TempDir dir_;
};

class PgBackend final : public Backend {
  public:
    PgBackend() {
        if (!db_.ok()) return;
        store = std::make_unique<PgStore>(db_.url);
    }
    std::unique_ptr<Store> another() override { return std::make_unique<PgStore>(db_.url); }
    void exec(const std::string& sql) override {
        if (!db_.exec(sql)) throw StoreError(db_.error);
    }
    std::vector<std::string> failing_trigger() const override {
        return {"CREATE FUNCTION no_mallory() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "RAISE EXCEPTION 'mallory may not change'; END $$",
                "CREATE TRIGGER no_mallory BEFORE UPDATE OF rating ON accounts FOR EACH ROW "
                "WHEN (NEW.handle = 'mallory') EXECUTE FUNCTION no_mallory()"};
    }
    const std::string& error() const { return db_.error; }

  private:
    PgDatabase db_;
};

struct BackendCase {
    std::string name;
    std::function<std::unique_ptr<Backend>()> make;
};

void PrintTo(const BackendCase& c, std::ostream* os) {
    *os << c.name;
}

const BackendCase BACKENDS[] = {
    {"sqlite", [] { return std::unique_ptr<Backend>(new SqliteBackend); }},
    {"postgresql", [] { return std::unique_ptr<Backend>(new PgBackend); }},
};

GameRecord a_game(const std::string& key, const std::string& red, const std::string& black,
                  const std::string& result, int plies) {
    GameRecord g;
    g.key = key;
    g.red = red;
    g.black = black;
    // Whatever the process believes the ratings are, the store goes by its own.
    g.red_rating = g.black_rating = g.red_after = g.black_after = 9999;
    g.result = result;
    g.termination = "a test";
    g.base_s = 900;
    g.increment_s = 5;
    g.started = 1'800'000'000;
    g.ended = g.started + 60;
    for (int i = 0; i < plies; ++i)
        g.moves.push_back({i % 2 ? "H9-G7" : "H2-E2", 900'000 - i, 899'000 - i});
    return g;
}

Account an_account(const std::string& handle, int rating = DEFAULT_RATING) {
    return {handle, "hash-of-" + handle, rating, 0, 1'700'000'000, 0};
}

class StoreContract : public ::testing::TestWithParam<BackendCase> {
  protected:
    void SetUp() override {
        backend = GetParam().make();
        if (!backend->store) {
            const auto* pg = dynamic_cast<const PgBackend*>(backend.get());
            FAIL() << "no " << GetParam().name << " store: " << (pg ? pg->error() : "");
        }
    }
    Store& s() { return *backend->store; }
    std::unique_ptr<Backend> backend;
};

TEST_P(StoreContract, AccountsAreOneInAnyCaseAndKeepTheirSpelling) {
    ASSERT_TRUE(s().add_account(an_account("Alice")));
    EXPECT_FALSE(s().add_account({"aLICE", "other", 1200, 0, 5, 0}));
    EXPECT_FALSE(s().add_account(an_account("ALICE")));
    for (const char* asked : {"Alice", "alice", "ALICE", "aLiCe"}) {
        const auto a = s().account(asked);
        ASSERT_TRUE(a) << asked;
        EXPECT_EQ(a->handle, "Alice") << asked;
        EXPECT_EQ(a->hash, "hash-of-Alice") << asked;
        EXPECT_EQ(a->rating, DEFAULT_RATING) << asked;
    }
    for (const char* other : {"alic", "alicee", "", "Alice "})
        EXPECT_FALSE(s().account(other)) << "'" << other << "'";
    s().set_hash("ALICE", "new-hash");
    s().set_last_login("alice", 1'800'000'123);
    const auto a = s().account("Alice");
    EXPECT_EQ(a->hash, "new-hash");
    EXPECT_EQ(a->last_login, 1'800'000'123);
    EXPECT_EQ(a->created, 1'700'000'000);
    // Changing an account that is not there changes nothing and is no failure.
    s().set_hash("nobody", "x");
    EXPECT_FALSE(s().account("nobody"));
}

// Several servers (connections) register the same handle in different cases at once: exactly
// one wins, and its hash is the one kept.
TEST_P(StoreContract, OneOfManyRacingRegistrationsWins) {
    std::vector<std::unique_ptr<Store>> stores;
    stores.push_back(std::move(backend->store));
    for (int i = 1; i < 4; ++i)
        if (auto other = backend->another()) stores.push_back(std::move(other));
    std::vector<std::unique_ptr<AsyncStore>> servers;
    for (auto& st : stores)
        servers.push_back(std::make_unique<AsyncStore>(*st, AsyncStore::Mode::THREAD));
    const char* spellings[] = {"Zed", "zed", "ZED", "zEd", "ZeD", "zeD"};
    int won = 0, lost = 0, failed = 0;
    std::map<std::string, bool> outcome;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < std::size(spellings); ++i) {
            const Account a = {spellings[i], std::string("hash") + char('0' + i), 1500, 0, 1, 0};
            servers[i % servers.size()]->call<bool>([a](Store& st) { return st.add_account(a); },
                                                    [&, a](StoreOutcome<bool> o) {
                                                        if (!o.ok())
                                                            ++failed;
                                                        else if (*o.value) {
                                                            ++won;
                                                            outcome[a.hash] = true;
                                                        } else {
                                                            ++lost;
                                                        }
                                                    });
        }
    for (auto& srv : servers)
        srv->drain();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(won, 1);
    EXPECT_EQ(lost, 3 * int(std::size(spellings)) - 1);
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(servers[0]->backend().account("ZED")->hash, outcome.begin()->first);
}

TEST_P(StoreContract, AFinishedGameIsWrittenWholeWithRatingsFromTheStore) {
    ASSERT_TRUE(s().add_account(an_account("alice", 1600)));
    ASSERT_TRUE(s().add_account(an_account("Bob", 1400)));
    GameRecord g = a_game("k1", "ALICE", "bob", "0-1", 3);
    g.start_fen = "4k4/9/9/9/9/9/9/9/9/4K4 w - - 0 1";
    g.level = 0;
    const FinishedGame f = s().finish_game(g);
    const auto [red_after, black_after] = ratings_after("0-1", 1600, 1400);
    EXPECT_EQ(f, (FinishedGame{f.id, 1600, 1400, red_after, black_after}));
    EXPECT_GT(f.id, 0);
    EXPECT_EQ(s().account("alice")->rating, red_after);
    EXPECT_EQ(s().account("bob")->rating, black_after);
    EXPECT_EQ(s().account("alice")->games, 1);
    EXPECT_EQ(s().account("bob")->games, 1);
    const auto stored = s().game(f.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->red, "alice");
    EXPECT_EQ(stored->black, "Bob");
    EXPECT_EQ(stored->red_rating, 1600);
    EXPECT_EQ(stored->black_after, black_after);
    EXPECT_EQ(stored->result, "0-1");
    EXPECT_EQ(stored->termination, "a test");
    EXPECT_EQ(stored->base_s, 900);
    EXPECT_EQ(stored->increment_s, 5);
    EXPECT_EQ(stored->started, 1'800'000'000);
    EXPECT_EQ(stored->ended, 1'800'000'060);
    EXPECT_EQ(stored->start_fen, g.start_fen);
    EXPECT_EQ(stored->plies, 3);
    ASSERT_EQ(stored->moves.size(), 3u);
    EXPECT_EQ(stored->moves[1].text, "H9-G7");
    EXPECT_EQ(stored->moves[2].red_ms, 899'998);
    EXPECT_EQ(stored->moves[2].black_ms, 898'998);
    EXPECT_FALSE(s().game(f.id + 1));
}

// Each result moves the ratings as the pure function says, from where the store has them.
TEST_P(StoreContract, EachResultRatesFromTheStoredRatings) {
    ASSERT_TRUE(s().add_account(an_account("red", 1700)));
    ASSERT_TRUE(s().add_account(an_account("black", 1500)));
    int red = 1700, black = 1500, n = 0;
    for (const char* result : {"1-0", "0-1", "1/2-1/2", "1/2-1/2", "0-1", "1-0"}) {
        const FinishedGame f =
            s().finish_game(a_game(std::to_string(++n), "red", "black", result, 0));
        const auto [ra, ba] = ratings_after(result, red, black);
        EXPECT_EQ(f, (FinishedGame{f.id, red, black, ra, ba})) << result;
        red = ra;
        black = ba;
    }
    EXPECT_EQ(s().account("red")->rating, red);
    EXPECT_EQ(s().account("black")->games, n);
}

// A retried call (after a lost answer) with the game's key finds it there: the same result,
// nothing written twice.
TEST_P(StoreContract, AGameIsFinishedOnceByItsKey) {
    ASSERT_TRUE(s().add_account(an_account("alice")));
    ASSERT_TRUE(s().add_account(an_account("bob")));
    const GameRecord g = a_game("0123456789abcdef0123456789abcdef", "alice", "bob", "1-0", 4);
    const FinishedGame first = s().finish_game(g);
    const Account alice = *s().account("alice");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s().finish_game(g), first);
    EXPECT_EQ(s().account("alice")->rating, alice.rating);
    EXPECT_EQ(s().account("alice")->games, 1);
    EXPECT_EQ(s().history("bob", 20).size(), 1u);
    EXPECT_EQ(s().game(first.id)->moves.size(), 4u);
    // Another key is another game.
    const FinishedGame second = s().finish_game(a_game("other", "alice", "bob", "1-0", 1));
    EXPECT_GT(second.id, first.id);
    EXPECT_EQ(second.red_before, first.red_after);
    EXPECT_THROW(s().finish_game(a_game("", "alice", "bob", "1-0", 1)), StoreError);
}

// Two servers finish games against the one shared opponent at once: every rating change lands,
// in the order the games were stored.
TEST_P(StoreContract, ServersSideBySideLoseNoRatingChange) {
    for (const char* h : {"Computer", "p0", "p1", "p2"})
        ASSERT_TRUE(s().add_account(an_account(h)));
    std::vector<std::unique_ptr<Store>> stores;
    stores.push_back(std::move(backend->store));
    for (int i = 1; i < 3; ++i)
        if (auto other = backend->another()) stores.push_back(std::move(other));
    constexpr int GAMES = 12;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (size_t t = 0; t < stores.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < GAMES; ++i) {
                const std::string me = "p" + std::to_string(t);
                try {
                    stores[t]->finish_game(a_game(me + "-" + std::to_string(i), me, "Computer",
                                                  i % 3 ? "1-0" : "0-1", 1));
                } catch (const StoreError&) {
                    ++failures;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    Store& st = *stores[0];
    std::map<std::string, int> rating;
    int count = 0;
    st.each_game([&](const GameRecord& g) {
        ++count;
        for (const std::string& h : {g.red, g.black})
            if (!rating.count(h)) rating[h] = DEFAULT_RATING;
        EXPECT_EQ(g.red_rating, rating[g.red]) << g.id;
        EXPECT_EQ(g.black_rating, rating[g.black]) << g.id;
        rating[g.red] = g.red_after;
        rating[g.black] = g.black_after;
    });
    EXPECT_EQ(count, GAMES * int(stores.size()));
    EXPECT_EQ(st.account("Computer")->rating, rating["Computer"]);
    EXPECT_EQ(st.account("Computer")->games, count);
}

TEST_P(StoreContract, AGameThatCannotBeRecordedLeavesNothingBehind) {
    for (const char* h : {"alice", "bob", "mallory"})
        ASSERT_TRUE(s().add_account(an_account(h)));
    for (const std::string& sql : backend->failing_trigger())
        backend->exec(sql);
    struct Case {
        GameRecord game;
        std::string why;
    } cases[] = {
        {a_game("a", "alice", "nobody", "1-0", 2), "nobody"},
        {a_game("b", "nobody", "alice", "1-0", 2), "nobody"},
        {a_game("c", "alice", "bob", "2-0", 2), ""}, // no such result
        // After the game, its moves and red's rating are written, black's rating fails.
        {a_game("d", "alice", "mallory", "1-0", 2), "mallory may not change"},
    };
    for (const Case& c : cases) {
        try {
            s().finish_game(c.game);
            ADD_FAILURE() << c.game.key << " was recorded";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
        for (const char* h : {"alice", "bob", "mallory"}) {
            EXPECT_EQ(s().account(h)->rating, DEFAULT_RATING) << c.game.key << " " << h;
            EXPECT_EQ(s().account(h)->games, 0) << c.game.key << " " << h;
            EXPECT_TRUE(s().history(h, 20).empty()) << c.game.key << " " << h;
        }
    }
    int games = 0;
    s().each_game([&](const GameRecord&) { ++games; });
    EXPECT_EQ(games, 0);
    // And the store goes on: the failed keys are free.
    const FinishedGame f = s().finish_game(a_game("d", "alice", "bob", "1-0", 2));
    EXPECT_EQ(s().game(f.id)->moves.size(), 2u);
}

TEST_P(StoreContract, HistoryIsTheLastGamesNewestFirstInAnyCase) {
    for (const char* h : {"alice", "bob", "carol"})
        ASSERT_TRUE(s().add_account(an_account(h)));
    std::vector<int64_t> alices;
    for (int i = 0; i < 25; ++i) {
        const GameRecord g = i % 2 ? a_game("g" + std::to_string(i), "bob", "alice", "1-0", i)
                                   : a_game("g" + std::to_string(i), "alice", "carol", "0-1", i);
        alices.push_back(s().finish_game(g).id);
    }
    s().finish_game(a_game("not-alice", "bob", "carol", "1-0", 1));
    const auto h = s().history("ALICE", 20);
    ASSERT_EQ(h.size(), 20u);
    for (size_t i = 0; i < h.size(); ++i) {
        EXPECT_EQ(h[i].id, alices[alices.size() - 1 - i]);
        EXPECT_EQ(h[i].plies, int(alices.size() - 1 - i));
        EXPECT_TRUE(h[i].moves.empty()) << "history comes without moves";
    }
    EXPECT_EQ(s().history("bob", 100).size(), 13u);
    EXPECT_EQ(s().history("bob", 5).size(), 5u);
    EXPECT_TRUE(s().history("nobody", 20).empty());
    std::vector<int64_t> all;
    s().each_game([&](const GameRecord& g) {
        all.push_back(g.id);
        EXPECT_EQ(int(g.moves.size()), g.plies) << g.id;
    });
    ASSERT_EQ(all.size(), 26u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

// A handle is logged in on one server at a time: a running lease keeps it there, its own server
// may renew it, and once it ends (the server killed) another server may take the handle.
TEST_P(StoreContract, ASessionIsOneServersUntilItsLeaseEnds) {
    ASSERT_TRUE(s().add_account(an_account("Alice", 1600)));
    EXPECT_EQ(s().claim_session("Alice", "east", 30), std::nullopt);
    EXPECT_EQ(s().claim_session("ALICE", "west", 30), "east");
    EXPECT_EQ(s().claim_session("alice", "east", 30), std::nullopt) << "its own server renews";
    EXPECT_EQ(s().session_server("aLiCe"), "east");
    EXPECT_EQ(s().sessions(), (std::vector<Session>{{"alice", "east", 1600}}));
    s().release_session("alice", "west"); // not west's to end
    EXPECT_EQ(s().session_server("alice"), "east");
    s().release_session("ALICE", "east");
    EXPECT_EQ(s().session_server("alice"), std::nullopt);
    EXPECT_EQ(s().claim_session("Alice", "west", 30), std::nullopt);

    // bob's server stops renewing (killed); carol's renews. Only bob can be taken elsewhere,
    // and only once his lease has run out.
    EXPECT_EQ(s().claim_session("bob", "north", 1), std::nullopt);
    EXPECT_EQ(s().claim_session("carol", "south", 1), std::nullopt);
    s().renew_sessions("south", 60);
    EXPECT_EQ(s().claim_session("bob", "west", 30), "north");
    const int64_t until = support::now_ms() + 5000;
    std::optional<std::string> holder = "north";
    while (holder && support::now_ms() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder = s().claim_session("bob", "west", 30);
    }
    EXPECT_EQ(holder, std::nullopt) << "the lease never ended";
    EXPECT_EQ(s().claim_session("carol", "west", 30), "south");
    EXPECT_EQ(
        s().sessions(),
        (std::vector<Session>{{"Alice", "west", 1600}, {"bob", "west", 0}, {"carol", "south", 0}}));
    s().release_server("west");
    EXPECT_EQ(s().sessions(), (std::vector<Session>{{"carol", "south", 0}}));
}

LiveGameRow a_live_game(const std::string& key, const std::string& red, const std::string& black) {
    LiveGameRow g;
    g.key = key;
    g.red = red;
    g.black = black;
    g.base_s = 600;
    g.increment_s = 2;
    g.level = 0;
    g.started = 1'800'000'000;
    g.red_ms = g.black_ms = 600'000;
    return g;
}

// A game in progress is kept move by move: moves appended in order (a retry replaces what it
// wrote before), taken back, then adjourned with its clocks, listed for either player in any
// case, resumed, and gone once it is finished under its key.
TEST_P(StoreContract, ALiveGameIsKeptMoveByMoveAdjournedAndResumed) {
    ASSERT_TRUE(s().add_account(an_account("Alice")));
    ASSERT_TRUE(s().add_account(an_account("bob")));
    ASSERT_TRUE(s().add_account(an_account("carol")));
    s().open_live(a_live_game("g1", "alice", "BOB"));
    s().open_live(a_live_game("g1", "alice", "carol")); // the same key again: nothing changes
    s().open_live(a_live_game("g2", "carol", "bob"));
    s().append_moves("g1", 1, {{"H2-E2", 599'000, 600'000}});
    s().append_moves("g1", 2, {{"H9-G7", 599'000, 598'000}, {"H0-G2", 597'000, 598'000}});
    s().append_moves("g1", 3, {{"B2-E2", 596'000, 598'000}}); // a retry of ply 3, changed
    EXPECT_THROW(s().append_moves("nosuch", 1, {{"H2-E2", 1, 1}}), StoreError);
    auto g1 = s().live_game("g1");
    ASSERT_TRUE(g1);
    EXPECT_EQ(g1->red, "Alice");
    EXPECT_EQ(g1->black, "bob");
    EXPECT_EQ(g1->state, "live");
    EXPECT_EQ(g1->base_s, 600);
    EXPECT_EQ(g1->increment_s, 2);
    EXPECT_EQ(g1->plies, 3);
    ASSERT_EQ(g1->moves.size(), 3u);
    EXPECT_EQ(g1->moves[2].text, "B2-E2");
    EXPECT_EQ(g1->moves[2].red_ms, 596'000);
    s().truncate_moves("g1", 2);
    EXPECT_EQ(s().live_game("g1")->moves.size(), 2u);
    EXPECT_EQ(s().in_progress().size(), 2u);

    s().adjourn("g1", "dropped:bob", 1'800'000'100, 590'000, 580'000);
    EXPECT_EQ(s().in_progress().size(), 1u);
    for (const char* who : {"alice", "BOB"}) {
        const auto list = s().adjourned(who);
        ASSERT_EQ(list.size(), 1u) << who;
        EXPECT_EQ(list[0].key, "g1");
        EXPECT_EQ(list[0].reason, "dropped:bob");
        EXPECT_EQ(list[0].adjourned_at, 1'800'000'100);
        EXPECT_EQ(list[0].red_ms, 590'000);
        EXPECT_EQ(list[0].black_ms, 580'000);
        EXPECT_EQ(list[0].plies, 2);
        EXPECT_TRUE(list[0].moves.empty());
        EXPECT_GT(list[0].id, 0);
    }
    EXPECT_TRUE(s().adjourned("carol").empty());
    EXPECT_EQ(s().adjourned_before(1'800'000'101).size(), 1u);
    EXPECT_TRUE(s().adjourned_before(1'800'000'100).empty());
    s().resume("g1");
    EXPECT_EQ(s().live_game("g1")->state, "live");
    EXPECT_TRUE(s().adjourned("alice").empty());

    // Finished under the same key: a finished game, no longer a live one.
    GameRecord done = a_game("g1", "alice", "bob", "1-0", 2);
    s().finish_game(done);
    EXPECT_FALSE(s().live_game("g1"));
    s().drop_live("g2");
    EXPECT_TRUE(s().in_progress().empty());
}

// What the web view's front page lists: the rating list (accounts that played, highest first,
// equal ratings by games played, then by handle in any case; no hashes) and anyone's latest
// games.
TEST_P(StoreContract, TopRatingsAndRecentGames) {
    for (const auto& [h, r] : std::vector<std::pair<std::string, int>>{
             {"alice", 1600}, {"Bob", 1500}, {"carol", 1500}, {"dave", 1400}, {"idle", 2000}})
        ASSERT_TRUE(s().add_account(an_account(h, r)));
    std::vector<int64_t> ids;
    ids.push_back(s().finish_game(a_game("t1", "alice", "dave", "1-0", 2)).id);
    ids.push_back(s().finish_game(a_game("t2", "Bob", "carol", "1/2-1/2", 4)).id);
    ids.push_back(s().finish_game(a_game("t3", "carol", "Bob", "1/2-1/2", 3)).id);
    ids.push_back(s().finish_game(a_game("t4", "dave", "alice", "1/2-1/2", 5)).id);

    // The order the accounts themselves say, worked out here.
    std::vector<Account> played;
    for (const char* h : {"alice", "Bob", "carol", "dave"})
        played.push_back(*s().account(h));
    std::sort(played.begin(), played.end(), [](const Account& x, const Account& y) {
        if (x.rating != y.rating) return x.rating > y.rating;
        if (x.games != y.games) return x.games > y.games;
        return lower(x.handle) < lower(y.handle);
    });
    ASSERT_EQ(played[1].rating, played[2].rating) << "Bob and carol drew twice: level";
    const auto top = s().top_ratings(10);
    ASSERT_EQ(top.size(), 4u) << "idle never played";
    for (size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i].handle, played[i].handle) << i;
        EXPECT_EQ(top[i].rating, played[i].rating) << i;
        EXPECT_EQ(top[i].games, played[i].games) << i;
        EXPECT_TRUE(top[i].hash.empty()) << top[i].handle;
    }
    EXPECT_EQ(s().top_ratings(2).size(), 2u);

    const auto recent = s().recent_games(3);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].id, ids[3]);
    EXPECT_EQ(recent[0].red, "dave");
    EXPECT_EQ(recent[0].plies, 5);
    EXPECT_TRUE(recent[0].moves.empty());
    EXPECT_EQ(recent[2].id, ids[1]);
    EXPECT_EQ(s().recent_games(100).size(), 4u);
}

// The counts behind the limits at the login, alike for every server: per kind and key, over a
// window that forgets what is older.
TEST_P(StoreContract, EventsAreCountedPerKindAndKeyOverTheirWindow) {
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(s().add_event("fail", "10.0.0.1", 60), i);
    EXPECT_EQ(s().count_events("fail", "10.0.0.1", 60), 3);
    EXPECT_EQ(s().count_events("fail", "10.0.0.2", 60), 0);
    EXPECT_EQ(s().count_events("register", "10.0.0.1", 60), 0);
    EXPECT_EQ(s().add_event("register", "10.0.0.1", 1), 1);
    const int64_t until = support::now_ms() + 5000;
    while (s().count_events("register", "10.0.0.1", 1) > 0 && support::now_ms() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s().count_events("register", "10.0.0.1", 1), 0) << "the window never moved on";
    EXPECT_EQ(s().add_event("register", "10.0.0.1", 1), 1);
    EXPECT_EQ(s().count_events("fail", "10.0.0.1", 60), 3) << "another kind's window";
}

// The store's worker runs the jobs that queued up while it was busy in one batch: each job's
// writes are its own (a job that fails halfway leaves nothing, and one that fails does not stop
// the others), the rest are committed together, and every completion comes, in order, once
// the batch is committed.
TEST_P(StoreContract, JobsQueuedTogetherCommitTogetherAndAFailingOneFailsAlone) {
    ASSERT_TRUE(s().add_account(an_account("alice")));
    ASSERT_TRUE(s().add_account(an_account("bob")));
    s().open_live(a_live_game("g1", "alice", "bob"));
    AsyncStore async(s(), AsyncStore::Mode::THREAD);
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
    constexpr int JOBS = 24, HALFWAY = 5, NO_GAME = 11, GAME_END = 17;
    std::vector<std::string> told;
    int ply = 0;
    for (int i = 0; i < JOBS; ++i) {
        std::function<void(Store&)> job;
        auto durability = AsyncStore::Durability::PROCESS;
        if (i == HALFWAY) {
            job = [](Store& st) {
                st.open_live(a_live_game("ghost", "bob", "alice"));
                throw StoreError("refused halfway");
            };
        } else if (i == NO_GAME) {
            job = [](Store& st) { st.append_moves("nosuch", 1, {{"H2-E2", 1, 1}}); };
        } else if (i == GAME_END) {
            job = [this](Store& st) { st.finish_game(a_game("t1", "alice", "bob", "1-0", 3)); };
            durability = AsyncStore::Durability::DISK;
        } else {
            ++ply;
            job = [ply](Store& st) {
                st.append_moves("g1", ply, {{"m" + std::to_string(ply), 1000 - ply, 1000}});
            };
        }
        async.call<void>(
            job,
            [&, i](StoreOutcome<void> o) {
                told.push_back(std::to_string(i) + (o.ok() ? "" : ": " + o.error));
            },
            durability);
    }
    queued.set_value();
    async.drain();
    ASSERT_EQ(told.size(), size_t(JOBS));
    for (int i = 0; i < JOBS; ++i) {
        if (i == HALFWAY)
            EXPECT_EQ(told[i], std::to_string(i) + ": refused halfway");
        else if (i == NO_GAME)
            EXPECT_NE(told[i].find("no live game"), std::string::npos) << told[i];
        else
            EXPECT_EQ(told[i], std::to_string(i));
    }
    EXPECT_EQ(async.batches(), 1u);
    EXPECT_EQ(async.batched_jobs(), size_t(JOBS));
    EXPECT_FALSE(s().live_game("ghost")) << "the failing job's first write was undone";
    const auto g1 = s().live_game("g1");
    ASSERT_TRUE(g1);
    ASSERT_EQ(g1->moves.size(), size_t(ply));
    for (int p = 1; p <= ply; ++p)
        EXPECT_EQ(g1->moves[p - 1].text, "m" + std::to_string(p));
    EXPECT_EQ(s().history("alice", 10).size(), 1u);
    EXPECT_EQ(s().account("bob")->games, 1);
    // The store is itself again after a batch: calls of its own commit on their own.
    s().append_moves("g1", ply + 1, {{"last", 1, 1}});
    EXPECT_EQ(s().live_game("g1")->plies, ply + 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreContract, ::testing::ValuesIn(BACKENDS),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace xq::test
