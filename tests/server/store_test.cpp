// The SQLite store's own ways: its schema, migrations and settings in a real file, and the files
// it refuses to use (what every store does is in the contract suite).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "store/sqlite_store.h"
#include "store_support.h"

namespace xq::test {
namespace {

GameRecord a_game(const std::string& red, const std::string& black, int plies) {
    static int keys = 0;
    GameRecord g;
    g.key = "key" + std::to_string(++keys);
    g.red = red;
    g.black = black;
    g.red_rating = 1500;
    g.black_rating = 1500;
    g.red_after = 1516;
    g.black_after = 1484;
    g.result = "1-0";
    g.termination = black + " resigns";
    g.base_s = 900;
    g.started = 1'800'000'000;
    g.ended = g.started + 60;
    for (int i = 0; i < plies; ++i)
        g.moves.push_back({i % 2 ? "H9-G7" : "H2-E2", 900'000 - i, 899'000 - i});
    return g;
}

TEST(Store, AFileGetsTheSchemaAndWalAndKeepsWhatItHolds) {
    TempDir dir;
    const std::string path = dir.path() + "/x.db";
    {
        SqliteStore s(path);
        ASSERT_TRUE(s.add_account({"alice", "h1", 1500, 0, 1, 0}));
        ASSERT_TRUE(s.add_account({"bob", "h2", 1500, 0, 1, 0}));
        s.finish_game(a_game("alice", "bob", 3));
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds password hashes";
    {
        sql::Db raw(path, false);
        sql::Stmt v(raw, "PRAGMA user_version");
        ASSERT_TRUE(v.step());
        EXPECT_EQ(v.integer(0), SCHEMA_VERSION);
        sql::Stmt j(raw, "PRAGMA journal_mode");
        ASSERT_TRUE(j.step());
        EXPECT_EQ(j.text(0), "wal");
    }
    SqliteStore again(path);
    EXPECT_EQ(again.account("bob")->rating, 1484);
    EXPECT_EQ(again.account("alice")->games, 1);
    const auto g = again.game(1);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->moves.size(), 3u);
    EXPECT_EQ(g->moves[1].text, "H9-G7");
    EXPECT_EQ(g->moves[2].red_ms, 899'998);
    EXPECT_EQ(g->termination, "bob resigns");
}

// The log is copied into the file while the server writes (on a thread of its own, beside the
// writer): thousands of commits leave it at a bounded length, and what they wrote is all there.
TEST(Store, TheLogIsCheckpointedWhileMovesAreWritten) {
    TempDir dir;
    const std::string path = dir.path() + "/x.db";
    constexpr int MOVES = 4000;
    {
        SqliteStore s(path);
        ASSERT_TRUE(s.add_account({"alice", "h1", 1500, 0, 1, 0}));
        ASSERT_TRUE(s.add_account({"bob", "h2", 1500, 0, 1, 0}));
        LiveGameRow g;
        g.key = "g";
        g.red = "alice";
        g.black = "bob";
        g.base_s = 900;
        s.open_live(g);
        uintmax_t longest = 0;
        for (int ply = 1; ply <= MOVES; ++ply) {
            s.append_moves("g", ply, {{"H2-E2 " + std::string(200, 'x'), ply, ply}});
            if (ply % 100 == 0)
                longest = std::max(longest, std::filesystem::file_size(path + "-wal"));
        }
        // Unchecked, the log would hold every page each commit wrote: several thousand.
        EXPECT_LT(longest, uintmax_t(3000) * 4096) << "the log is never copied into the file";
        EXPECT_EQ(s.live_game("g")->plies, MOVES);
    }
    SqliteStore again(path);
    EXPECT_EQ(again.live_game("g")->plies, MOVES);
}

// A file of the first schema, without the games' keys, is brought up to date: its games are
// kept, and new ones are written with their keys.
TEST(Store, AnOlderFileIsMigratedAndKeepsItsGames) {
    TempDir dir;
    const std::string path = dir.path() + "/old.db";
    {
        SqliteStore s(path);
        ASSERT_TRUE(s.add_account({"alice", "h1", 1500, 0, 1, 0}));
        ASSERT_TRUE(s.add_account({"bob", "h2", 1500, 0, 1, 0}));
        s.finish_game(a_game("alice", "bob", 2));
    }
    {
        sql::Db raw(path, false);
        raw.exec("DROP TABLE events; DROP TABLE live_moves; DROP TABLE live_games; "
                 "DROP TABLE sessions; DROP INDEX games_by_key; "
                 "ALTER TABLE games DROP COLUMN key; PRAGMA user_version = 1");
    }
    SqliteStore s(path);
    {
        sql::Db raw(path, false);
        sql::Stmt v(raw, "PRAGMA user_version");
        ASSERT_TRUE(v.step());
        EXPECT_EQ(v.integer(0), SCHEMA_VERSION);
    }
    EXPECT_EQ(s.game(1)->moves.size(), 2u);
    const GameRecord g = a_game("bob", "alice", 1);
    const FinishedGame f = s.finish_game(g);
    EXPECT_EQ(f.id, 2);
    EXPECT_EQ(s.finish_game(g), f);
    EXPECT_EQ(s.history("alice", 20).size(), 2u);
}

TEST(Store, RefusesFilesItCannotUse) {
    TempDir dir;
    const std::string text = dir.path() + "/notes.txt";
    std::ofstream(text) << "not a database, but text long enough to fill a header page....\n";
    const std::string newer = dir.path() + "/newer.db";
    {
        sql::Db raw(newer, true);
        raw.exec("PRAGMA user_version = 99");
    }
    const std::string locked = dir.path() + "/locked.db";
    { SqliteStore made(locked); }
    sql::Db holder(locked, false);
    holder.exec("BEGIN EXCLUSIVE");
    const std::string taken = dir.path() + "/taken.db";
    SqliteStore first(taken);

    struct Case {
        std::string path, why;
    } cases[] = {
        {dir.path() + "/no/such/folder/x.db", "No such file or directory"},
        {dir.path(), "Is a directory"},
        {text, "file is not a database"},
        {newer, "written by a newer xqserver (schema version 99; this one knows up to " +
                    std::to_string(SCHEMA_VERSION) + ")"},
        {locked, "database is locked"},
        {taken, "in use by another xqserver"},
    };
    for (const Case& c : cases) {
        try {
            SqliteStore s(c.path);
            ADD_FAILURE() << c.path << " was taken";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos)
                << c.path << ": " << e.what();
        }
    }
    if (geteuid() != 0) { // the superuser may write anything
        const std::string ro = dir.path() + "/ro.db";
        { SqliteStore made(ro); }
        chmod(ro.c_str(), 0400);
        EXPECT_THROW(SqliteStore s(ro), StoreError);
    }
}

TEST(Store, DefaultPlaceFollowsXdgStateHomeAndIsPrivate) {
    TempDir dir;
    const EnvOverride xdg("XDG_STATE_HOME", dir.path() + "/state");
    std::string error;
    EXPECT_EQ(default_store_path(error), dir.path() + "/state/xqserver/xqserver.db") << error;
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/state/xqserver").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const EnvOverride no_xdg("XDG_STATE_HOME", "");
    const EnvOverride home("HOME", dir.path() + "/home");
    EXPECT_EQ(default_store_path(error), dir.path() + "/home/.local/state/xqserver/xqserver.db");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/home/.local/state/xqserver"));

    // A folder that cannot be made: the path is empty and the error names the folder.
    std::ofstream(dir.path() + "/file") << "x";
    const EnvOverride blocked("XDG_STATE_HOME", dir.path() + "/file/state");
    error.clear();
    EXPECT_EQ(default_store_path(error), "");
    EXPECT_EQ(error, dir.path() + "/file/state: Not a directory");
}

} // namespace
} // namespace xq::test
