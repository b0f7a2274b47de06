// The terminal session on a real pseudo-terminal: raw mode and its undoing on every way out
// (give-back, exit, quit signals, crashes, job control), keys and break through the tty, and
// repaints after a resize.
#include "term/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include "display/display.h"
#include "pty_support.h"
#include "screen/screen.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "term/frontend.h"

namespace plat::term {
namespace {

using ptytest::Child;
using Report = std::function<void(const std::string&)>;

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// What runs in the child: the front end over a small picture, and the loop of a program.
struct Program {
    std::unique_ptr<Frontend> front;
    Screen screen;
    Display display{screen};
    std::deque<uint8_t> keys;
    TermEvents events;
    SignalNotes notes;

    bool open(const Report& report) {
        std::string error;
        front = open_terminal(notes, mono_ns, error);
        if (!front) {
            report("error " + error);
            return false;
        }
        const char* hello = "HELLO";
        for (int i = 0; hello[i]; ++i)
            screen.at(5 + i, 3) = Cell{uint8_t(hello[i]), 0x1F};
        screen.gotoxy(11, 5);
        front->present(screen, display);
        report(front->shows_pairs() ? "utf8" : "ascii");
        report("ready");
        return true;
    }
    // Polls, pumps and (when asked) presents until done() or a bounded time has passed.
    template <class Done> bool run(Done done, bool present = true, int timeout_ms = 10000) {
        const int64_t end = mono_ns() + int64_t(timeout_ms) * 1'000'000;
        while (!done()) {
            if (mono_ns() > end) return false;
            pollfd p{front->input_fd(), POLLIN, 0};
            ::poll(&p, 1, 5);
            front->pump_input(keys, events, mono_ns());
            notes.take(events);
            if (present) front->present(screen, display);
        }
        return true;
    }
    bool got_key(uint8_t k) const {
        for (uint8_t c : keys)
            if (c == k) return true;
        return false;
    }
};

bool raw(const termios& t) {
    return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_iflag & (IXON | ICRNL)) &&
           t.c_cc[VMIN] == 0;
}

void expect_given_back(const Child& child) {
    const termios now = child.modes(), before = child.initial_modes();
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_iflag, before.c_iflag);
    EXPECT_EQ(now.c_oflag, before.c_oflag);
    EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
}

const std::string kGiveBack =
    "\x1b[?1l\x1b>\x1b(B\x1b[m\x1b[?12l\x1b[?25h\x1b[1;25r\x1b[5;11H"; // xterm-256color

TEST(Session, RawModeKeysBreakAndGiveBack) {
    Child child(
        [](const Report& report) {
            Program p;
            if (!p.open(report)) return 2;
            const std::deque<uint8_t> want = {0, 0x48, 'x', 0xCB, 0xA7, 0x13};
            const bool ok = p.run([&] { return p.keys == want && p.events.brk; });
            report(ok ? "keys ok" : "keys wrong");
            p.front->give_back();
            report("given");
            return 0;
        },
        80, 25);
    ASSERT_EQ(child.report(), "utf8");
    ASSERT_EQ(child.report(), "ready");
    EXPECT_TRUE(raw(child.modes()));
    EXPECT_TRUE(
        support::wait_until([&] { return child.output().find("HELLO") != std::string::npos; }));
    child.send("\x1b[A\x03x帅\x13"); // Up, Ctrl-C, x, a Chinese character, Ctrl-S
    EXPECT_EQ(child.report(), "keys ok");
    EXPECT_EQ(child.report(), "given");
    expect_given_back(child);
    const int status = child.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(child.output().ends_with(kGiveBack));
}

TEST(Session, NonUtf8LocaleDrawsAsciiOnly) {
    Child child(
        [](const Report& report) {
            Program p;
            return p.open(report) ? 0 : 2;
        },
        80, 25, "C");
    EXPECT_EQ(child.report(), "ascii");
    EXPECT_EQ(child.report(), "ready");
    child.wait_exit();
    for (char c : child.output())
        ASSERT_LT(uint8_t(c), 0x80);
    expect_given_back(child);
}

TEST(Session, SignalsBreakAndQuitInOrder) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        Child child(
            [](const Report& report) {
                Program p;
                if (!p.open(report)) return 2;
                if (p.run([&] { return p.events.brk; })) report("brk");
                if (p.run([&] { return p.events.quit_signal != 0; }))
                    report("quit " + std::to_string(p.events.quit_signal));
                return 0; // exit: the exit functions give the terminal back
            },
            80, 25);
        ASSERT_EQ(child.report(), "utf8");
        ASSERT_EQ(child.report(), "ready");
        ::kill(child.body_pid(), SIGINT);
        EXPECT_EQ(child.report(), "brk");
        ::kill(child.body_pid(), sig);
        EXPECT_EQ(child.report(), "quit " + std::to_string(sig));
        const int status = child.wait_exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        expect_given_back(child);
        EXPECT_TRUE(child.output().ends_with(kGiveBack));
    }
}

TEST(Session, CrashGivesTheTerminalBack) {
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(sig);
        Child child(
            [sig](const Report& report) {
                Program p;
                if (!p.open(report)) return 2;
                const int quiet = ::open("/dev/null", O_WRONLY); // the sanitizers' crash report
                ::dup2(quiet, STDERR_FILENO);
                if (sig == SIGABRT) std::abort();
                ::raise(sig);
                return 0;
            },
            80, 25);
        ASSERT_EQ(child.report(), "utf8");
        ASSERT_EQ(child.report(), "ready");
        const int status = child.wait_exit();
        // Killed by the signal (or, under the sanitizers, ended by their report).
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
            << status;
        expect_given_back(child);
        EXPECT_NE(child.output().find(kGiveBack), std::string::npos);
    }
}

TEST(Session, StopAndContinueGiveBackAndRepaint) {
    Child child(
        [](const Report& report) {
            Program p;
            if (!p.open(report)) return 2;
            return p.run([&] { return p.got_key('q'); }) ? 0 : 3;
        },
        80, 25, "C.UTF-8", /*own_group=*/true);
    ASSERT_EQ(child.report(), "utf8");
    ASSERT_EQ(child.report(), "ready");
    ASSERT_TRUE(raw(child.modes()));
    ::kill(child.body_pid(), SIGTSTP);
    ASSERT_TRUE(support::wait_until([&] { return child.stopped(); }));
    expect_given_back(child);
    EXPECT_TRUE(support::wait_until([&] { return child.output().ends_with(kGiveBack); }));
    const size_t mark = child.output_size();
    ::kill(child.body_pid(), SIGCONT);
    EXPECT_TRUE(support::wait_until([&] { return raw(child.modes()); }));
    EXPECT_TRUE(support::wait_until([&] {
        const std::string after = child.output().substr(mark);
        return after.find("\x1b[H\x1b[2J\x1b[?1h\x1b=") != std::string::npos &&
               after.find("HELLO") != std::string::npos;
    }));
    child.send("q");
    const int status = child.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_given_back(child);
}

TEST(Session, ResizeRepaintsWithoutAnyChangeOnTheScreen) {
    Child child(
        [](const Report& report) {
            Program p;
            if (!p.open(report)) return 2;
            return p.run([&] { return p.got_key('q'); }, /*present=*/false) ? 0 : 3;
        },
        80, 25);
    ASSERT_EQ(child.report(), "utf8");
    ASSERT_EQ(child.report(), "ready");
    size_t mark = child.output_size();
    child.resize(60, 20);
    EXPECT_TRUE(support::wait_until([&] {
        return child.output().substr(mark).find("needs a terminal of at least 80x25") !=
               std::string::npos;
    }));
    mark = child.output_size();
    child.resize(100, 30);
    EXPECT_TRUE(support::wait_until(
        [&] { return child.output().substr(mark).find("HELLO") != std::string::npos; }));
    child.send("q");
    const int status = child.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The screen a frame came from changes after it was presented (as the screen kept when a line
// began is overwritten by the next line's start): the repaint after a resize draws the frame as
// presented, never the changed screen.
TEST(Session, ResizeRepaintsTheFramePresentedNotWhatItsScreenBecame) {
    Child child(
        [](const Report& report) {
            Program p;
            if (!p.open(report)) return 2;
            const char* later = "LATER";
            for (int i = 0; later[i]; ++i)
                p.screen.at(5 + i, 3) = Cell{uint8_t(later[i]), 0x1F};
            report("changed");
            return p.run([&] { return p.got_key('q'); }, /*present=*/false) ? 0 : 3;
        },
        80, 25);
    ASSERT_EQ(child.report(), "utf8");
    ASSERT_EQ(child.report(), "ready");
    ASSERT_EQ(child.report(), "changed");
    const size_t mark = child.output_size();
    child.resize(100, 30);
    EXPECT_TRUE(support::wait_until(
        [&] { return child.output().substr(mark).find("HELLO") != std::string::npos; }));
    EXPECT_EQ(child.output().substr(mark).find("LATER"), std::string::npos);
    child.send("q");
    const int status = child.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Modes, RawModeTurnsOffWhatWouldEatKeys) {
    termios user{};
    user.c_iflag = ICRNL | IXON | BRKINT | ISTRIP | INLCR | IGNCR | IUTF8;
    user.c_oflag = OPOST | ONLCR;
    user.c_lflag = ICANON | ECHO | ECHONL | ISIG | IEXTEN | ECHOE;
    user.c_cflag = CS7 | PARENB | CREAD;
    user.c_cc[VMIN] = 1;
    user.c_cc[VTIME] = 5;
    const termios t = raw_modes(user);
    EXPECT_TRUE(raw(t));
    EXPECT_EQ(t.c_iflag & (BRKINT | ISTRIP | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_lflag & ECHONL, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_oflag, user.c_oflag); // output processing stays the user's
    EXPECT_TRUE(t.c_iflag & IUTF8);
}

TEST(Modes, LocaleDecidesUtf8) {
    const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(vars[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
        ::unsetenv(vars[i]);
    }
    const struct {
        const char* var;
        const char* value;
        bool utf8;
    } cases[] = {
        {"LC_ALL", "C.UTF-8", true},
        {"LC_ALL", "C", false},
        {"LANG", "C.utf8", true},
        {"LC_CTYPE", "POSIX", false},
        {"LANG", "zz_QQ.UTF-8", true}, // not installed: the name still tells
        {"LANG", "zz_QQ.ISO-8859-1", false},
    };
    for (const auto& c : cases) {
        ::setenv(c.var, c.value, 1);
        EXPECT_EQ(locale_is_utf8(), c.utf8) << c.var << "=" << c.value;
        ::unsetenv(c.var);
    }
    for (int i = 0; i < 3; ++i)
        if (had[i]) ::setenv(vars[i], saved[i].c_str(), 1);
}

// A locale whose name says nothing of its character set is looked up: one installed under a
// plain name with the UTF-8 character table is UTF-8. The process's locale stays as it was.
TEST(Modes, LocaleNamedWithoutItsCharacterSetIsLookedUp) {
    const char* table = "/usr/lib/locale/C.utf8/LC_CTYPE";
    if (::access(table, R_OK) != 0) GTEST_SKIP() << "no C.utf8 locale here";
    support::TempDir dir;
    std::error_code ec;
    std::filesystem::create_directories(dir.file("xx_YY"), ec);
    std::filesystem::copy_file(table, dir.file("xx_YY/LC_CTYPE"), ec);
    ASSERT_FALSE(ec) << ec.message();
    const char* vars[] = {"LOCPATH", "LC_ALL", "LC_CTYPE", "LANG"};
    std::string saved[4];
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* v = std::getenv(vars[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
        ::unsetenv(vars[i]);
    }
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    ::setenv("LANG", "xx_YY", 1);
    EXPECT_TRUE(locale_is_utf8());
    ::setenv("LANG", "xx_ZZ", 1); // not installed either
    EXPECT_FALSE(locale_is_utf8());
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
    for (int i = 0; i < 4; ++i) {
        ::unsetenv(vars[i]);
        if (had[i]) ::setenv(vars[i], saved[i].c_str(), 1);
    }
}

} // namespace
} // namespace plat::term
