// The name lookups' helper thread: no signal can land in it, and starting it leaves the
// caller's signal mask as it was.
#include "line/quiet_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace plat {
namespace {

std::atomic<int> g_delivered{0};

void count_delivery(int) {
    ++g_delivered;
}

// The thread starts while the program's thread has the signal open; a signal sent to the
// process once the program's thread blocks it (as it does before its ppoll) must wait for that
// thread, not run its handler on the helper thread.
TEST(QuietThread, ASignalForTheProcessWaitsForTheProgramsThread) {
    struct sigaction action {};
    action.sa_handler = count_delivery;
    struct sigaction old_action {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &usr1, &before), 0);
    g_delivered = 0;

    std::atomic<bool> release{false}, finished{false};
    std::atomic<bool> all_blocked{false};
    start_quiet_thread([&] {
        sigset_t mine;
        pthread_sigmask(SIG_BLOCK, nullptr, &mine);
        bool all = true;
        for (int s : {SIGTERM, SIGWINCH, SIGINT, SIGHUP, SIGQUIT, SIGCONT, SIGTSTP, SIGUSR1,
                      SIGUSR2, SIGCHLD, SIGALRM, SIGPIPE, int(SIGRTMIN)})
            all = all && sigismember(&mine, s);
        all_blocked = all;
        while (!release)
            usleep(1000);
        finished = true;
    });
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, nullptr), 0);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    usleep(20000); // room for a wrong delivery; the checks below do not depend on it
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_TRUE(sigismember(&pending, SIGUSR1)) << "the signal went somewhere";
    EXPECT_EQ(g_delivered.load(), 0) << "the handler ran on the helper thread";
    release = true;
    for (int i = 0; i < 5000 && !finished; ++i)
        usleep(1000);
    EXPECT_TRUE(all_blocked) << "a signal is open in the helper thread";

    // The pending signal is taken back here.
    const timespec none{0, 0};
    sigtimedwait(&usr1, nullptr, &none);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGUSR1, &old_action, nullptr);
}

TEST(QuietThread, TheCallersMaskIsTheSameAfterwards) {
    sigset_t mask, before, after;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &mask, &before), 0);
    start_quiet_thread([] {});
    pthread_sigmask(SIG_SETMASK, &before, &after);
    EXPECT_TRUE(sigismember(&after, SIGUSR2));
    EXPECT_FALSE(sigismember(&after, SIGTERM));
    EXPECT_FALSE(sigismember(&after, SIGWINCH));
}

} // namespace
} // namespace plat
