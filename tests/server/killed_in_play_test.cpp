// The executable killed (kill -9) in the middle of play: every move a player was told of is in
// the store, move by move, and after a restart the games that were in progress are adjourned
// with those moves.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "executable_support.h"
#include "rules/board.h"
#include "store/sqlite_store.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tcp_support.h"
#include "walk_support.h"

namespace xq::test {
namespace {

using support::TempDir;
using support::wait_until;

// Below the 60-move rule's 120 plies without a capture, which would end a quiet game.
constexpr int kMostPlies = 110;

// One pair's game as its players saw it: the moves sent, and those reported back to the
// opponent (the server tells the mover in the same pass).
struct PlayedGame {
    std::string red, black;
    std::vector<std::string> sent, told;
};

// Red offers, black accepts, and they play quiet moves until the connection goes or the game
// is long enough; each move counts once the opponent has its report.
void play(uint16_t port, PlayedGame& game, std::atomic<int>& told_total) {
    TcpClient red(port), black(port);
    if (!red.login(game.red, "pw") || !black.login(game.black, "pw")) return;
    if (!start_match(red, game.red, black, game.black)) return;
    QuietWalk walk;
    for (int ply = 1; ply <= kMostPlies; ++ply) {
        const std::optional<Move> m = walk.next();
        if (!m) return;
        const std::string text = move_text(*m);
        TcpClient& mover = ply % 2 ? red : black;
        TcpClient& other = ply % 2 ? black : red;
        game.sent.push_back(text);
        mover.send(text + "\r");
        if (!other.expect(" vs " + game.black + " " + std::to_string(ply) + " " + text + " ",
                          10000))
            return;
        game.told.push_back(text);
        ++told_total;
    }
}

// The moves of a kept game as text.
std::vector<std::string> texts(const std::vector<StoredMove>& moves) {
    std::vector<std::string> out;
    for (const StoredMove& m : moves)
        out.push_back(m.text);
    return out;
}

// What the store keeps of one game against what its players were told: every move told, in
// its place; beyond them at most the moves sent and not yet reported. "" when it holds.
std::string kept_against_told(const std::vector<std::string>& kept, const PlayedGame& g) {
    if (kept.size() < g.told.size())
        return std::to_string(kept.size()) + " moves kept of " + std::to_string(g.told.size()) +
               " told";
    if (kept.size() > g.sent.size())
        return std::to_string(kept.size()) + " moves kept of " + std::to_string(g.sent.size()) +
               " sent";
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i] != g.sent[i])
            return "ply " + std::to_string(i + 1) + " kept as " + kept[i] + ", played as " +
                   g.sent[i];
    return "";
}

// The kept game of red and black in `rows` (live or adjourned), if there is one.
std::optional<LiveGameRow> row_of(const std::vector<LiveGameRow>& rows, const PlayedGame& g) {
    for (const LiveGameRow& r : rows)
        if (r.red == g.red && r.black == g.black) return r;
    return std::nullopt;
}

// Pairs play while the server is killed after a number of reported moves drawn at random,
// three times over, each time with new pairs. After each kill the store's live games hold
// every reported move; the restarted server adjourns them with the same moves, the games of the
// rounds before stay as they were, and the last round's are resumed move by move.
TEST(KilledInPlay, NoMoveAPlayerWasToldOfIsLost) {
    TempDir dir;
    const std::string db = dir.file("xq.db");
    const std::vector<std::string> args = {
        "--no-engine", "--insecure-fast-hash", "--db", db, "--registrations-per-hour", "100"};
    std::mt19937 rng(20270103);
    constexpr int kPairs = 4;
    std::vector<PlayedGame> earlier;
    auto server = std::make_unique<ServerProcess>();
    ASSERT_TRUE(start(*server, args));
    for (int round = 0; round < 3; ++round) {
        std::vector<PlayedGame> games(kPairs);
        std::atomic<int> told{0};
        std::vector<std::thread> pairs;
        for (int p = 0; p < kPairs; ++p) {
            games[p].red = "r" + std::to_string(round) + "p" + std::to_string(p);
            games[p].black = "b" + std::to_string(round) + "p" + std::to_string(p);
            pairs.emplace_back(
                [&, p, port = server->port()] { play(uint16_t(port), games[p], told); });
        }
        // The kill comes after some number of reported moves, between one and most of them.
        const int at = 1 + int(rng() % (kPairs * kMostPlies * 3 / 4));
        const bool reached = wait_until([&] { return told >= at; }, 60000);
        server->kill_hard();
        for (auto& t : pairs)
            t.join();
        ASSERT_TRUE(reached) << "round " << round << ": " << told << " moves told of " << at;

        // The store as the killed server left it, read with no server running: this round's
        // games live with every reported move, the earlier rounds' adjourned as they were.
        std::map<std::string, std::vector<std::string>> kept; // by red's handle
        {
            SqliteStore store(db);
            const std::vector<LiveGameRow> live = store.in_progress();
            std::string rows;
            for (const LiveGameRow& r : live)
                rows += " " + r.red + "-" + r.black + ":" + std::to_string(r.plies);
            for (const PlayedGame& g : games) {
                SCOPED_TRACE(g.red + " vs " + g.black + ", round " + std::to_string(round));
                const std::optional<LiveGameRow> row = row_of(live, g);
                if (!row) {
                    EXPECT_TRUE(g.told.empty())
                        << "a game with reported moves is not kept; live:" << rows;
                    continue;
                }
                const std::optional<LiveGameRow> game = store.live_game(row->key);
                ASSERT_TRUE(game);
                kept[g.red] = texts(game->moves);
                EXPECT_EQ(kept_against_told(kept[g.red], g), "");
            }
            for (const PlayedGame& g : earlier) {
                if (g.told.empty()) continue;
                SCOPED_TRACE(g.red + " vs " + g.black + ", an earlier round");
                const std::optional<LiveGameRow> row = row_of(store.adjourned(g.red), g);
                ASSERT_TRUE(row) << "the game is not adjourned after the restart; live:" << rows;
                EXPECT_EQ(row->state, "adjourned");
                const std::vector<std::string> moves = texts(store.live_game(row->key)->moves);
                EXPECT_EQ(row->plies, int(moves.size()));
                EXPECT_EQ(kept_against_told(moves, g), "");
            }
        }
        std::printf("[ killed   ] round %d after %d reported moves (drawn: %d)\n", round,
                    told.load(), at);

        // The restarted server adjourns the games that were in progress, moves and all: the
        // next round reads them in the store; after the last, their players resume them and are
        // sent the creation line and every kept move as a move line, as they were told them.
        server = std::make_unique<ServerProcess>();
        ASSERT_TRUE(start(*server, args));
        earlier.insert(earlier.end(), games.begin(), games.end());
        if (round < 2) continue;
        for (const PlayedGame& g : games) {
            if (g.told.empty()) continue;
            SCOPED_TRACE(g.red + " vs " + g.black + " resumed");
            TcpClient red(server->port()), black(server->port());
            ASSERT_TRUE(red.login(g.red, "pw"));
            ASSERT_TRUE(black.login(g.black, "pw"));
            // Red offers to resume, and black's answer to the offer accepts it.
            red.send("resume " + g.black + "\r");
            ASSERT_TRUE(black.expect("resume " + g.red));
            black.send("resume " + g.red + "\r");
            for (TcpClient* c : {&red, &black}) {
                ASSERT_TRUE(c->expect(" " + g.red + " vs " + g.black + " created. 0 - "));
                const std::vector<std::string>& moves = kept[g.red];
                for (size_t i = 0; i < moves.size(); ++i)
                    ASSERT_TRUE(c->expect("(" + std::to_string(i + 1) + ") " + moves[i] + "\r\n"))
                        << "ply " << i + 1 << " of " << moves.size();
            }
        }
    }
    EXPECT_EQ(server->stop(), 0) << server->errors();
}

} // namespace
} // namespace xq::test
