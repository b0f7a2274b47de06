// The who and games lists are kept a line at a time and shared in blocks: after each kind of
// change, the lists asked for again show it, whichever lines and blocks it touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "lobby_support.h"
#include "text/text.h"

namespace xq::test {
namespace {

constexpr ClientId ALICE = 1, BOB = 2, CAROL = 3, DAVE = 4, BOB_AGAIN = 5;

struct Step {
    const char* change;
    std::function<void(LobbyRig&)> make;
    const char* who;
    const char* games;
};

// Each step changes one thing with both lists already built (asked for just before), then
// asks for them again.
TEST(LobbyLists, FollowEveryKindOfChange) {
    LobbyRig r;
    r.login(DAVE, "dave");
    const std::vector<Step> steps = {
        {"a login", [](LobbyRig& r) { r.login(BOB, "bob"); },
         "Players online: 2\r\n"
         "  bob        1500  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         "No games in progress.\r\n"},
        {"a login in another case", [](LobbyRig& r) { r.login(ALICE, "Alice"); },
         "Players online: 3\r\n"
         "  Alice      1500  \r\n"
         "  bob        1500  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         "No games in progress.\r\n"},
        {"a game starts", [](LobbyRig& r) { r.start_game(ALICE, BOB); },
         "Players online: 3\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 15:00 - 15:00, 15+0\r\n"},
        {"a second on the running clock", [](LobbyRig& r) { r.time.advance(1500); },
         "Players online: 3\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 14:58 - 15:00, 15+0\r\n"},
        {"less than a second more", [](LobbyRig& r) { r.time.advance(400); },
         "Players online: 3\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 14:58 - 15:00, 15+0\r\n"},
        {"to the last millisecond of that second", [](LobbyRig& r) { r.time.advance(100); },
         nullptr,
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 14:58 - 15:00, 15+0\r\n"},
        {"into the next", [](LobbyRig& r) { r.time.advance(1); }, nullptr,
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 14:57 - 15:00, 15+0\r\n"},
        {"a move", [](LobbyRig& r) { r.say(ALICE, "H2-E2"); },
         "Players online: 3\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 1 moves, black to move, 14:57 - 15:00, 15+0\r\n"},
        {"a takeback",
         [](LobbyRig& r) {
             r.say(ALICE, "takeback");
             r.say(BOB, "takeback");
         },
         "Players online: 3\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 15:00 - 15:00, 15+0\r\n"},
        {"a game against the built-in opponent",
         [](LobbyRig& r) {
             r.login(CAROL, "carol");
             r.say(CAROL, "play 2 3 0");
         },
         "Players online: 4\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  carol      1500  playing game 2\r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         "Games in progress: 2\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 15:00 - 15:00, 15+0\r\n"
         "  2: carol (1500) vs Computer (1500), 0 moves, red to move, 3:00 - 3:00, 3+0, "
         "level 2\r\n"},
        {"observing", [](LobbyRig& r) { r.say(DAVE, "observe 2"); },
         "Players online: 4\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  carol      1500  playing game 2\r\n"
         "  dave       1500  observing game 2\r\n"
         "  Computer   1500  the built-in opponent\r\n",
         nullptr},
        {"observing no more", [](LobbyRig& r) { r.say(DAVE, "observe 2"); },
         "Players online: 4\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  carol      1500  playing game 2\r\n"
         "  dave       1500  \r\n"
         "  Computer   1500  the built-in opponent\r\n",
         nullptr},
        {"the observed game ends, the built-in opponent's rating changes",
         [](LobbyRig& r) {
             r.say(DAVE, "observe 2");
             r.say(CAROL, "resign");
         },
         "Players online: 4\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  carol      1484  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1516  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 15:00 - 15:00, 15+0\r\n"},
        {"a player's line drops mid-game", [](LobbyRig& r) { r.lobby.disconnect(BOB); },
         "Players online: 3\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  carol      1484  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1516  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  1: Alice (1500) vs bob (1500), 0 moves, red to move, 15:00 - 15:00, 15+0\r\n"},
        {"he is back in his game", [](LobbyRig& r) { r.login(BOB_AGAIN, "bob"); },
         "Players online: 4\r\n"
         "  Alice      1500  playing game 1\r\n"
         "  bob        1500  playing game 1\r\n"
         "  carol      1484  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1516  the built-in opponent\r\n",
         nullptr},
        {"the game is adjourned",
         [](LobbyRig& r) {
             r.say(ALICE, "adjourn");
             r.say(BOB_AGAIN, "adjourn");
         },
         "Players online: 4\r\n"
         "  Alice      1500  \r\n"
         "  bob        1500  \r\n"
         "  carol      1484  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1516  the built-in opponent\r\n",
         "No games in progress.\r\n"},
        {"it is resumed",
         [](LobbyRig& r) {
             r.say(BOB_AGAIN, "resume Alice");
             r.say(ALICE, "resume bob");
         },
         "Players online: 4\r\n"
         "  Alice      1500  playing game 3\r\n"
         "  bob        1500  playing game 3\r\n"
         "  carol      1484  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1516  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  3: Alice (1500) vs bob (1500), 0 moves, red to move, 15:00 - 15:00, 15+0\r\n"},
        {"a resignation", [](LobbyRig& r) { r.say(ALICE, "resign"); },
         "Players online: 4\r\n"
         "  Alice      1484  \r\n"
         "  bob        1516  \r\n"
         "  carol      1484  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1516  the built-in opponent\r\n",
         "No games in progress.\r\n"},
        {"a logout", [](LobbyRig& r) { r.say(CAROL, "quit"); },
         "Players online: 3\r\n"
         "  Alice      1484  \r\n"
         "  bob        1516  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1516  the built-in opponent\r\n",
         "No games in progress.\r\n"},
        {"the built-in opponent thinks: its clock stands",
         [](LobbyRig& r) {
             r.opponent.hold = true;
             r.say(ALICE, "play 2 3 0");
             r.say(ALICE, "H2-E2");
             r.time.advance(2500);
         },
         "Players online: 3\r\n"
         "  Alice      1484  playing game 4\r\n"
         "  bob        1516  \r\n"
         "  dave       1500  \r\n"
         "  Computer   1516  the built-in opponent\r\n",
         "Games in progress: 1\r\n"
         "  4: Alice (1484) vs Computer (1516), 1 moves, black to move, 3:00 - 3:00, 3+0, "
         "level 2\r\n"},
        {"its move, charged what it used",
         [](LobbyRig& r) {
             r.opponent.answer(1500);
             r.opponent.hold = false;
         },
         nullptr,
         "Games in progress: 1\r\n"
         "  4: Alice (1484) vs Computer (1516), 2 moves, red to move, 3:00 - 2:58, 3+0, "
         "level 2\r\n"},
        {"the other clock runs", [](LobbyRig& r) { r.time.advance(1000); }, nullptr,
         "Games in progress: 1\r\n"
         "  4: Alice (1484) vs Computer (1516), 2 moves, red to move, 2:59 - 2:58, 3+0, "
         "level 2\r\n"},
    };
    for (const Step& s : steps) {
        r.say(DAVE, "who");
        r.say(DAVE, "games");
        s.make(r);
        r.settle();
        r.sink.take(DAVE);
        if (s.who) {
            EXPECT_EQ(r.say(DAVE, "who"), s.who) << s.change;
        }
        if (s.games) {
            EXPECT_EQ(r.say(DAVE, "games"), s.games) << s.change;
        }
    }
}

// The lists of hundreds of players and dozens of games, each line where the others' order puts
// it, through changes anywhere in them: what the test knows of each player and game against
// what the lobby lists.
struct Listed {
    std::map<std::string, std::string> who; // lower-case handle -> line
    std::map<int, std::string> games;

    static std::string who_line(const std::string& handle, int rating, const std::string& what) {
        char line[96];
        std::snprintf(line, sizeof line, "  %-10s %4d  %s\r\n", handle.c_str(), rating,
                      what.c_str());
        return line;
    }
    static std::string clock(int64_t ms) {
        const int64_t s = ms <= 0 ? 0 : ms / 1000;
        return std::to_string(s / 60) + (s % 60 < 10 ? ":0" : ":") + std::to_string(s % 60);
    }
    void game(int n, const std::string& red, const std::string& black, int plies, int64_t red_ms,
              int64_t black_ms) {
        games[n] = "  " + std::to_string(n) + ": " + red + " (1500) vs " + black + " (1500), " +
                   std::to_string(plies) + " moves, " + (plies % 2 ? "black" : "red") +
                   " to move, " + clock(red_ms) + " - " + clock(black_ms) + ", 15+0\r\n";
    }
    std::string who_text() const {
        std::string out = "Players online: " + std::to_string(who.size()) + "\r\n";
        for (const auto& [key, line] : who)
            out += line;
        return out + "  Computer   1500  the built-in opponent\r\n";
    }
    std::string games_text() const {
        if (games.empty()) return "No games in progress.\r\n";
        std::string out = "Games in progress: " + std::to_string(games.size()) + "\r\n";
        for (const auto& [n, line] : games)
            out += line;
        return out;
    }
};

TEST(LobbyLists, LongListsFollowChangesAnywhere) {
    LobbyOptions o;
    o.registrations_per_hour = 1000; // all from one address
    LobbyRig r(o);
    Listed want;
    constexpr int PLAYERS = 300, GAMES = 30;
    constexpr ClientId FIRST = 100, ASKER = 99;
    // Handles in two cases, so that the order is the lower-case handles'.
    const auto handle = [](int i) {
        char h[8];
        std::snprintf(h, sizeof h, i % 2 ? "Q%03d" : "p%03d", i);
        return std::string(h);
    };
    const auto key = [&](int i) { return lower(handle(i)); };
    r.login(ASKER, "asker");
    want.who["asker"] = Listed::who_line("asker", 1500, "");
    // The first line that differs, if any (the lists are too long to show whole).
    const auto difference = [](const std::string& got, const std::string& wanted) {
        const auto a = split_lines(got), b = split_lines(wanted);
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            if (i >= a.size() || i >= b.size() || a[i] != b[i])
                return "line " + std::to_string(i) + ": \"" + (i < a.size() ? a[i] : "") +
                       "\", not \"" + (i < b.size() ? b[i] : "") + "\"";
        return std::string();
    };
    const auto check = [&](const char* when) {
        EXPECT_EQ(difference(r.say(ASKER, "who"), want.who_text()), "") << when;
        EXPECT_EQ(difference(r.say(ASKER, "games"), want.games_text()), "") << when;
    };
    for (int i = 0; i < PLAYERS; ++i) {
        r.login(FIRST + ClientId(i), handle(i));
        want.who[key(i)] = Listed::who_line(handle(i), 1500, "");
        if (i == 40) check("some logged in");
    }
    check("all logged in");

    // Game g + 1 between players 5g and 5g + 1.
    for (int g = 0; g < GAMES; ++g) {
        const int red = 5 * g, black = red + 1;
        r.start_game(FIRST + ClientId(red), FIRST + ClientId(black));
        const std::string what = "playing game " + std::to_string(g + 1);
        want.who[key(red)] = Listed::who_line(handle(red), 1500, what);
        want.who[key(black)] = Listed::who_line(handle(black), 1500, what);
        want.game(g + 1, handle(red), handle(black), 0, 900'000, 900'000);
    }
    check("the games began");

    // Red moves in every third game, a second and a half in; a second later the clocks show
    // what each has run.
    r.time.advance(1500);
    for (int g = 0; g < GAMES; ++g) {
        if (g % 3 == 0) {
            ASSERT_NE(r.say(FIRST + ClientId(5 * g), "H2-E2"), "");
        }
        want.game(g + 1, handle(5 * g), handle(5 * g + 1), g % 3 == 0 ? 1 : 0, 898'500, 900'000);
    }
    check("moves in some games");
    r.time.advance(1000);
    for (int g = 0; g < GAMES; ++g)
        if (g % 3 == 0)
            want.game(g + 1, handle(5 * g), handle(5 * g + 1), 1, 898'500, 899'000);
        else
            want.game(g + 1, handle(5 * g), handle(5 * g + 1), 0, 897'500, 900'000);
    check("a second on");

    // Observers of every game, and some who leave.
    for (int i = 150; i < 210; ++i) {
        const int g = i % GAMES + 1;
        r.say(FIRST + ClientId(i), "observe " + std::to_string(g));
        want.who[key(i)] = Listed::who_line(handle(i), 1500, "observing game " + std::to_string(g));
    }
    for (int i = 152; i < PLAYERS; i += 7) {
        r.lobby.disconnect(FIRST + ClientId(i));
        want.who.erase(key(i));
    }
    check("observers, and some left");

    // The first ten games end by resignation: the ratings change, the observers stop.
    for (int g = 0; g < 10; ++g) {
        const int red = 5 * g, black = red + 1;
        r.say(FIRST + ClientId(red), "resign");
        want.who[key(red)] = Listed::who_line(handle(red), 1484, "");
        want.who[key(black)] = Listed::who_line(handle(black), 1516, "");
        want.games.erase(g + 1);
        for (int i = 150; i < 210; ++i)
            if (i % GAMES == g && want.who.count(key(i)))
                want.who[key(i)] = Listed::who_line(handle(i), 1500, "");
    }
    check("ten games over");

    // Guests come, observe and go many times over while nobody asks for the lists.
    for (ClientId id = 1000; id < 1800; ++id) {
        r.lobby.connect(id);
        r.lobby.line(id, "guest");
        r.settle();
        if (id % 2) r.lobby.line(id, "observe 20");
        r.lobby.disconnect(id);
    }
    check("guests came and went");
}

} // namespace
} // namespace xq::test
