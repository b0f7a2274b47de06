// The gate before the login: a locked-out address has no password checked at any stage, and
// connections that never log in cannot keep the seats (a time limit, a share per address, a
// share of the house).
#include <gtest/gtest.h>

#include "lobby/login_guard.h"
#include "lobby_support.h"

namespace xq::test {
namespace {

constexpr const char* LOCKED = "logins from it are refused for a minute.\r\n";

LobbyOptions many_waiting() {
    LobbyOptions o;
    o.max_per_address = 100;
    return o;
}

struct GateRig : LobbyRig {
    explicit GateRig(LobbyOptions o = many_waiting()) : LobbyRig(std::move(o)) {
        login(1, "victim", "right");
        say(1, "quit");
    }
    // A connection from address that has typed handle and waits at "password: ".
    void at_password(ClientId id, const std::string& address, const std::string& handle) {
        lobby.connect(id, address);
        lobby.line(id, handle);
        settle();
        sink.take(id);
    }
};

// Connections parked at the password prompt before the lock keep no right to guess after it:
// at the lock they are told and closed, and a check already under way is not honoured.
TEST(Gate, ALockHoldsAtEveryStage) {
    GateRig r;
    for (ClientId id = 100; id < 120; ++id)
        r.at_password(id, "6.6.6.6", "victim");
    r.at_password(200, "7.7.7.7", "victim");
    // Ten wrong guesses are allowed within the minute.
    for (ClientId id = 100; id < 110; ++id)
        ASSERT_EQ(r.say(id, "guess" + std::to_string(id)), "Wrong password.\r\nlogin: ") << id;
    // The eleventh wrong guess and the right password are being checked at once: the first
    // locks the address, and the second is then refused though it is right.
    r.lobby.line(110, "wrong");
    r.lobby.line(111, "right");
    r.settle();
    EXPECT_NE(r.sink.take(110).find(LOCKED), std::string::npos);
    const std::string right = r.sink.take(111);
    EXPECT_EQ(right.find("Welcome"), std::string::npos) << right;
    EXPECT_NE(right.find(LOCKED), std::string::npos) << right;
    // Everyone from that address who waited at a prompt was told and closed.
    for (ClientId id = 100; id < 120; ++id) {
        EXPECT_TRUE(r.sink.closed.count(id)) << id;
        if (id > 111) {
            EXPECT_NE(r.sink.take(id).find(LOCKED), std::string::npos) << id;
        }
    }
    // Nothing more from it is checked; another address is not touched.
    r.lobby.line(119, "right");
    r.settle();
    EXPECT_EQ(r.sink.take(119), "");
    EXPECT_FALSE(r.sink.closed.count(200));
    EXPECT_NE(r.say(200, "right").find("Welcome, victim."), std::string::npos);
}

// A user logged in from an address that becomes locked keeps his session, but passwd checks no
// password from it while the lock lasts.
TEST(Gate, PasswdChecksNoPasswordFromALockedAddress) {
    GateRig r;
    r.login(2, "alice", "mine");
    // alice's connection came from "local" (LobbyRig's default); lock that address.
    for (ClientId id = 100; id < 111; ++id) {
        r.at_password(id, "local", "victim");
        r.say(id, "wrong");
    }
    EXPECT_FALSE(r.sink.closed.count(2));
    EXPECT_EQ(r.say(2, "passwd"), "Old password: ");
    r.say(2, "mine");
    r.say(2, "new1");
    const std::string out = r.say(2, "new1");
    EXPECT_EQ(out.find("changed"), std::string::npos) << out;
    EXPECT_NE(out.find("Too many failed logins"), std::string::npos) << "[" << out << "]";
}

TEST(Gate, AConnectionThatDoesNotLogInInTimeIsClosed) {
    LobbyOptions o;
    o.login_timeout_ms = 60'000;
    LobbyRig r(o);
    r.lobby.connect(5, "1.2.3.4");
    r.lobby.connect(6, "1.2.3.4");
    r.lobby.line(6, "bob"); // registering: still not logged in
    r.login(7, "carol");
    r.time.advance(59'999);
    r.settle();
    EXPECT_TRUE(r.sink.closed.empty());
    r.time.advance(1);
    r.settle();
    for (const ClientId id : {5, 6}) {
        EXPECT_TRUE(r.sink.closed.count(id)) << id;
        EXPECT_TRUE(r.sink.take(id).ends_with("No login within 60 seconds: goodbye.\r\n")) << id;
    }
    EXPECT_FALSE(r.sink.closed.count(7)) << "a logged-in user has no limit";
}

// One address holds at most a few seats before login, and all who wait hold at most a share of
// the house; the seats of those logged in are never counted against either.
TEST(Gate, SeatsBeforeLoginAreBoundedPerAddressAndInAll) {
    LobbyOptions o;
    o.max_per_address = 3;
    o.max_waiting = 5;
    LobbyRig r(o);
    const std::string FULL_ADDRESS = "Too many connections from 1.1.1.1 wait to log in; try again "
                                     "later.\r\n";
    for (ClientId id = 10; id < 13; ++id)
        r.lobby.connect(id, "1.1.1.1");
    r.lobby.connect(13, "1.1.1.1");
    EXPECT_TRUE(r.sink.take(13).ends_with(FULL_ADDRESS));
    EXPECT_TRUE(r.sink.closed.count(13));
    // One of them logs in: its seat before login is free again.
    r.lobby.line(10, "guest");
    r.lobby.connect(14, "1.1.1.1");
    EXPECT_FALSE(r.sink.closed.count(14));
    // Five wait in all (three from 1.1.1.1, two from 2.2.2.2): the next is turned away.
    r.lobby.connect(20, "2.2.2.2");
    r.lobby.connect(21, "2.2.2.2");
    r.lobby.connect(22, "3.3.3.3");
    EXPECT_TRUE(r.sink.take(22).ends_with("Too many connections wait to log in; try again in a "
                                          "minute.\r\n"));
    EXPECT_TRUE(r.sink.closed.count(22));
    // Those who leave free their seats.
    r.lobby.disconnect(20);
    r.lobby.connect(23, "3.3.3.3");
    EXPECT_FALSE(r.sink.closed.count(23));
}

// One address registers a few accounts an hour; it may still log in to those it has, and
// others may still register.
TEST(Gate, RegistrationsPerAddressAreBoundedByTheHour) {
    LobbyOptions o;
    o.registrations_per_hour = 3;
    LobbyRig r(o);
    const auto registers = [&](ClientId id, const std::string& handle, const std::string& from) {
        r.lobby.connect(id, from);
        r.settle();
        r.sink.take(id);
        const std::string asked = r.say(id, handle);
        if (asked.find("Choose a password") == std::string::npos) return asked;
        r.say(id, "pw");
        return r.say(id, "pw");
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(registers(10 + i, "new" + std::to_string(i), "5.5.5.5").find("Welcome"),
                  std::string::npos)
            << i;
    EXPECT_EQ(registers(20, "new3", "5.5.5.5"),
              "No more new accounts from 5.5.5.5 this hour; log in with yours, or as guest.\r\n"
              "login: ");
    EXPECT_NE(registers(21, "other", "6.6.6.6").find("Welcome"), std::string::npos);
    r.lobby.disconnect(10);
    EXPECT_EQ(r.say(20, "new0"), "password: ");
    EXPECT_NE(r.say(20, "pw").find("Welcome, new0."), std::string::npos);
    r.time.advance(LoginGuard::HOUR_MS);
    EXPECT_NE(registers(22, "new3", "5.5.5.5").find("Welcome"), std::string::npos);
}

// Connections that all chose a new handle before any of them finished make no more accounts
// between them than the hour allows: the rest are refused at the repeated password.
TEST(Gate, RegistrationsUnderWayAtOnceAreBoundedToo) {
    LobbyOptions o;
    o.registrations_per_hour = 3;
    o.max_per_address = 100;
    LobbyRig r(o);
    for (ClientId id = 10; id < 16; ++id) {
        r.lobby.connect(id, "5.5.5.5");
        r.settle();
        r.sink.take(id);
        ASSERT_NE(r.say(id, "new" + std::to_string(id)).find("Choose a password"),
                  std::string::npos);
        r.say(id, "pw");
    }
    int welcomed = 0;
    for (ClientId id = 10; id < 16; ++id) {
        const std::string answer = r.say(id, "pw");
        if (answer.find("Welcome") != std::string::npos) {
            ++welcomed;
        } else {
            EXPECT_EQ(answer, "No more new accounts from 5.5.5.5 this hour; log in with yours, "
                              "or as guest.\r\nlogin: ")
                << id;
        }
    }
    EXPECT_EQ(welcomed, 3);
}

// A slow guess at one account from many addresses (none of them locked out): after ten wrong
// passwords in a row each further check waits, longer each time; the right password ends it.
TEST(Gate, ConsecutiveFailuresAtAnAccountFromAnywhereDelayItsChecks) {
    GateRig r;
    ClientId id = 100;
    const auto guess = [&](const std::string& password) {
        ++id;
        r.at_password(id, "10.0." + std::to_string(id) + ".1", "victim");
        return r.say(id, password);
    };
    for (int i = 0; i < LoginGuard::FREE_FAILURES; ++i)
        ASSERT_EQ(guess("wrong"), "Wrong password.\r\nlogin: ") << i;
    // The next check waits a second after the last failure, then two, then four.
    for (const int64_t wait : {1000, 2000, 4000}) {
        EXPECT_EQ(guess("wrong"), "") << wait;
        r.time.advance(wait - 1);
        r.settle();
        EXPECT_EQ(r.sink.take(id), "") << wait;
        r.time.advance(1);
        r.settle();
        EXPECT_EQ(r.sink.take(id), "Wrong password.\r\nlogin: ") << wait;
    }
    // Even the right password waits its turn, and then the count starts again.
    EXPECT_EQ(guess("right"), "");
    r.time.advance(8000);
    r.settle();
    EXPECT_NE(r.sink.take(id).find("Welcome, victim."), std::string::npos);
    r.lobby.disconnect(id);
    EXPECT_EQ(guess("wrong"), "Wrong password.\r\nlogin: ");
}

} // namespace
} // namespace xq::test
