// The idle wait's epoll-backed poll: the same answers as ppoll for the steady descriptors, ppoll
// itself for any other set, and a set that follows what each wait asks for.
#include "machine/steady_poll.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace {

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
        r = ends[0];
        w = ends[1];
    }
    ~Pipe() {
        close_write();
        if (r >= 0) ::close(r);
    }
    void put() { ASSERT_EQ(::write(w, "x", 1), 1); }
    void close_write() {
        if (w >= 0) ::close(w);
        w = -1;
    }
};

constexpr timespec kNoWait{0, 0};
constexpr timespec kShortWait{0, 20'000'000};

struct Asked {
    int fd;
    short events;
};

// One wait through SteadyPoll and one through ppoll on the same set: the counts and each
// descriptor's events must agree.
void expect_like_ppoll(plat::SteadyPoll& steady, const std::vector<Asked>& asked,
                       const timespec& timeout, bool through_epoll, const char* what) {
    std::vector<pollfd> a, b;
    for (const Asked& x : asked) {
        a.push_back({x.fd, x.events, short(0x7f)}); // stale revents must be cleared
        b.push_back({x.fd, x.events, 0});
    }
    const int got = steady.poll(a.data(), a.size(), &timeout, nullptr);
    const int want = ::ppoll(b.data(), b.size(), &timeout, nullptr);
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(steady.last_was_steady(), through_epoll) << what;
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].revents, b[i].revents) << what << ", descriptor " << i;
}

TEST(SteadyPoll, AnswersAsPpollDoesForTheSteadyDescriptors) {
    Pipe key, wake;
    plat::SteadyPoll steady;
    steady.keep(key.r);
    steady.keep(wake.r);
    steady.keep(key.w);
    const std::vector<Asked> both{{key.r, POLLIN}, {wake.r, POLLIN}};

    expect_like_ppoll(steady, both, kNoWait, true, "nothing ready");
    expect_like_ppoll(steady, both, kShortWait, true, "a timeout");
    wake.put();
    expect_like_ppoll(steady, both, kShortWait, true, "the second ready");
    // Level-triggered: still ready until it is read.
    expect_like_ppoll(steady, both, kNoWait, true, "still ready");
    key.put();
    expect_like_ppoll(steady, both, kNoWait, true, "both ready");
    // Other events asked of a descriptor already in the set.
    expect_like_ppoll(steady, {{key.r, POLLIN}, {key.w, POLLOUT}}, kNoWait, true,
                      "read end and write end");
    expect_like_ppoll(steady, {{key.r, POLLIN | POLLOUT}, {wake.r, POLLIN}}, kNoWait, true,
                      "events changed");
    // A hang-up is reported unasked, as poll reports it.
    char drain[8];
    ASSERT_EQ(::read(wake.r, drain, sizeof drain), 1);
    wake.close_write();
    expect_like_ppoll(steady, both, kNoWait, true, "a hang-up");
}

TEST(SteadyPoll, ADescriptorNoLongerAskedForWakesNothing) {
    Pipe key, wake;
    plat::SteadyPoll steady;
    steady.keep(key.r);
    steady.keep(wake.r);
    expect_like_ppoll(steady, {{key.r, POLLIN}, {wake.r, POLLIN}}, kNoWait, true, "both asked");
    key.put();
    expect_like_ppoll(steady, {{wake.r, POLLIN}}, kShortWait, true, "the ready one left out");
    expect_like_ppoll(steady, {{key.r, POLLIN}, {wake.r, POLLIN}}, kNoWait, true, "asked again");
}

TEST(SteadyPoll, AnyOtherSetGoesToPpoll) {
    Pipe key, line;
    plat::SteadyPoll steady;
    steady.keep(key.r);
    line.put();
    expect_like_ppoll(steady, {{key.r, POLLIN}, {line.r, POLLIN}}, kNoWait, false,
                      "with a line's descriptor");
    expect_like_ppoll(steady, {{key.r, POLLIN}, {key.r, POLLIN}}, kNoWait, false,
                      "one descriptor twice");
    timespec left{0, 1'000'000};
    EXPECT_EQ(steady.poll(nullptr, 0, &left, nullptr), 0);
    EXPECT_FALSE(steady.last_was_steady());
    expect_like_ppoll(steady, {{key.r, POLLIN}}, kNoWait, true, "the steady one alone again");
}

// A reset forgets the set: descriptors opened afterwards under the same numbers are waited on
// as themselves, not through the registrations of those that were closed.
TEST(SteadyPoll, AfterAResetNumbersUsedAgainAreTheirNewFiles) {
    plat::SteadyPoll steady;
    int first = -1;
    {
        Pipe old;
        first = old.r;
        steady.keep(old.r);
        expect_like_ppoll(steady, {{old.r, POLLIN}}, kNoWait, true, "the old pipe");
    }
    steady.reset();
    Pipe now;
    ASSERT_EQ(now.r, first) << "the new pipe should reuse the number";
    expect_like_ppoll(steady, {{now.r, POLLIN}}, kNoWait, false, "not steady after the reset");
    steady.keep(now.r);
    now.put();
    expect_like_ppoll(steady, {{now.r, POLLIN}}, kShortWait, true, "the new pipe's byte");
}

} // namespace
