// The engine opponent: coordinates both ways, the dialogue with a real engine when one is
// installed, and the fall-back to the simple opponent when the engine fails.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>

#include "clock.h"
#include "engine_opponent.h"
#include "movegen.h"

namespace xq {
namespace {

Move mv(const char* text) {
    return *parse_move_text(text);
}

TEST(EngineCoordinates, FilesAreColumnsRanksCountFromOne) {
    EXPECT_EQ(engine_move(mv("H2-E2")), "h3e3");
    EXPECT_EQ(engine_move(mv("B9-C7")), "b10c8");
    EXPECT_EQ(engine_move(mv("A0-I9")), "a1i10");
    const Position start;
    EXPECT_EQ(parse_engine_move("h3e3", start), mv("H2-E2"));
    EXPECT_EQ(parse_engine_move("b1c3", start), mv("B0-C2"));
    auto after = start;
    after.make(mv("H2-E2"));
    EXPECT_EQ(parse_engine_move("b10c8", after), mv("B9-C7"));
    // An engine that counts ranks from 0: its move is still understood, as it is legal so.
    EXPECT_EQ(parse_engine_move("h2e2", start), mv("H2-E2"));
    for (const char* bad : {"", "(none)", "h3", "h3e3q", "j3e3", "h3e11", "e1e5", "h10h3"})
        EXPECT_FALSE(parse_engine_move(bad, start)) << bad;
}

MoveRequest request_after(std::initializer_list<const char*> moves, int game = 1) {
    MoveRequest r;
    r.game = game;
    for (const char* m : moves) {
        r.moves.push_back(mv(m));
        r.position.make(mv(m));
    }
    r.ply = int(r.moves.size());
    r.think_ms = 50;
    return r;
}

// Runs the opponent as the event loop would until it has replies or the deadline passes.
std::vector<MoveReply> serve(Opponent& o, int timeout_ms) {
    SteadyTime t;
    const int64_t end = t.now_ms() + timeout_ms;
    std::vector<MoveReply> out;
    while (out.empty() && t.now_ms() < end) {
        if (o.fd() >= 0) {
            pollfd p{o.fd(), o.events(), 0};
            if (poll(&p, 1, 20) > 0) o.on_io(p.revents, t.now_ms());
        }
        o.tick(t.now_ms());
        out = o.take_replies();
    }
    return out;
}

TEST(EngineOpponent, RealEngineAnswersWithALegalMove) {
    const std::string path = find_engine();
    if (path.empty()) GTEST_SKIP() << "no xiangqi engine installed";
    SteadyTime t;
    EngineOpponent e(path, 50);
    ASSERT_TRUE(e.start(t.now_ms()));
    const MoveRequest r = request_after({"H2-E2"});
    e.request(r, t.now_ms());
    const auto replies = serve(e, 15'000);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].game, 1);
    EXPECT_EQ(replies[0].ply, 1);
    ASSERT_TRUE(replies[0].move);
    Position p = r.position;
    EXPECT_TRUE(is_legal(p, *replies[0].move));
    EXPECT_TRUE(e.alive());

    // A cancelled question is not answered; the next one is.
    e.request(request_after({"H2-E2", "H9-G7"}, 2), t.now_ms());
    e.cancel(2);
    e.request(request_after({"C3-C4"}, 3), t.now_ms());
    const auto next = serve(e, 15'000);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].game, 3);
}

TEST(EngineOpponent, AnEngineThatDiesHandsOverToTheSimpleOpponent) {
    SteadyTime t;
    EngineOpponent e("/bin/true", 50);
    ASSERT_TRUE(e.start(t.now_ms()));
    e.request(request_after({}), t.now_ms());
    const auto replies = serve(e, 10'000);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].move);
    EXPECT_FALSE(e.alive());
    e.request(request_after({"H2-E2"}, 2), t.now_ms());
    EXPECT_EQ(e.take_replies().size(), 1u) << "from now on the simple opponent answers at once";
}

TEST(EngineOpponent, AnEngineThatNeverAnswersIsGivenUp) {
    SteadyTime t;
    EngineOpponent e("/bin/cat", 50); // echoes, never says uciok
    ASSERT_TRUE(e.start(t.now_ms()));
    e.request(request_after({}), t.now_ms());
    e.tick(t.now_ms() + 60'000);
    EXPECT_FALSE(e.alive());
    EXPECT_EQ(e.take_replies().size(), 1u);
}

TEST(EngineOpponent, MissingProgramIsNoEngine) {
    EngineOpponent e("/nonexistent/engine", 50);
    EXPECT_FALSE(e.start(0));
    e.request(request_after({}), 0);
    EXPECT_EQ(e.take_replies().size(), 1u);
}

TEST(SimpleOpponent, CapturesFirst) {
    // The red rook can take a horse or a pawn: it takes the horse.
    const auto p = Position::from_fen("3k5/9/9/9/9/9/9/n3R3p/9/4K4 w");
    ASSERT_TRUE(p);
    EXPECT_EQ(simple_choice(*p, 1), mv("E2-A2"));
    EXPECT_EQ(simple_choice(*p, 2), mv("E2-A2"));
    const auto mated = Position::from_fen("3k5/9/9/9/9/9/9/9/4R4/3RK4 b");
    ASSERT_TRUE(mated);
    EXPECT_FALSE(simple_choice(*mated, 1));
}

} // namespace
} // namespace xq
