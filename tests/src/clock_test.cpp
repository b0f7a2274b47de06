// The game clock: when a second is due by the tick counter, which clock runs, how it is shown,
// and where the console is left afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "client_support.h"
#include "machine/ticks.h"

namespace clienttest {
namespace {

using namespace pemra;

constexpr int kRedPanel = 23, kBlackPanel = 1;

class ClockTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        EnterClientMode();
        Parse("Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620");
        CommWin();
        gotoxy(comm_x, comm_y);
    }
    // The second just synchronised at `tick`.
    static void SyncAt(int32_t tick) {
        SetTick(tick);
        prev_time = dos::clock();
    }
    static uint64_t Version() { return plat::machine().screen.version(); }
};

struct ScheduleCase {
    int32_t prev;       // prev_time
    int32_t now;        // the tick of the call
    bool counted;       // a second counted
    int32_t prev_after; // prev_time afterwards
};

TEST_F(ClockTest, SecondIsDueAfterMoreThanEighteenPointTwoTicks) {
    const ScheduleCase cases[] = {
        {1000, 1000, false, 1000}, {1000, 1018, false, 1000}, {1000, 1019, true, 1018},
        {1000, 1100, true, 1018},  {0, 19, true, 18},         {5000, 4000, false, 5000},
        {-20, 0, true, -1}, // 18.2 ticks on, truncated toward zero
        {-100, 0, true, -81},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prev << " -> " << c.now);
        redtime = 900;
        red_to_move = 1;
        prev_time = c.prev;
        SetTick(c.now);
        UpdateClock();
        EXPECT_EQ(current_time, c.now);
        EXPECT_EQ(prev_time, c.prev_after);
        EXPECT_EQ(redtime, c.counted ? 899 : 900);
    }
}

// With no second due nothing is drawn and the selected window stays as it is.
TEST_F(ClockTest, NoSecondDueTouchesNothing) {
    SyncAt(500);
    RedNameWin();
    gotoxy(12, 1);
    const uint64_t before = Version();
    for (int32_t t = 500; t <= 518; ++t) {
        SetTick(t);
        UpdateClock();
    }
    EXPECT_EQ(Version(), before);
    EXPECT_TRUE(WindowIs(1, 23, 42, 23));
    EXPECT_EQ(Cursor().col, 12);
    EXPECT_EQ(redtime, 900);
}

// Seconds due but not counted are counted one per call, 18 ticks apart.
TEST_F(ClockTest, LateSecondsAreCountedOnePerCall) {
    SyncAt(1000);
    SetTick(1100);
    const int32_t expected_prev[] = {1018, 1036, 1054, 1072, 1090, 1090, 1090};
    for (int32_t prev : expected_prev) {
        UpdateClock();
        EXPECT_EQ(prev_time, prev);
    }
    EXPECT_EQ(redtime, 895);
    EXPECT_EQ(Text(1, kRedPanel, 6), " 14:55");
}

// Calls on every tick: the first second at the 19th tick, each further one 18 ticks later.
TEST_F(ClockTest, TickByTickSchedule) {
    SyncAt(2000);
    std::vector<int32_t> counted_at;
    for (int32_t t = 2000; t <= 2100; ++t) {
        SetTick(t);
        const int16_t before = redtime;
        UpdateClock();
        if (redtime != before) counted_at.push_back(t);
    }
    EXPECT_EQ(counted_at, (std::vector<int32_t>{2019, 2037, 2055, 2073, 2091}));
}

struct ShownCase {
    int16_t red_to_move, redtime, blacktime;
    int16_t red_after, black_after;
    int panel_row;
    const char* shown;
};

TEST_F(ClockTest, RunningClockIsShownInItsPanelOnly) {
    const ShownCase cases[] = {
        {1, 0, 600, -1, 600, kRedPanel, "  0:-1"},
        {0, 300, 600, 300, 599, kBlackPanel, "  9:59"},
        {1, 61, 5, 60, 5, kRedPanel, "  1:00"},
        {0, 5, -74, 5, -75, kBlackPanel, " -1:-15"},
        {1, -32767, 0, -32768, 0, kRedPanel, "-546:-8"},
        {1, -32768, 0, -32768, 0, kRedPanel, "-546:-8"}, // stops at the least it holds
        {0, 0, -32768, 0, -32768, kBlackPanel, "-546:-8"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.redtime << "/" << c.blacktime);
        Parse("Game 7 Alpha x Beta created. 0 - 900 900 0 1500 1620");
        red_to_move = c.red_to_move;
        redtime = c.redtime;
        blacktime = c.blacktime;
        const int other_row = c.panel_row == kRedPanel ? kBlackPanel : kRedPanel;
        const std::string other = Text(1, other_row, 42);
        const std::string rest = Text(10, c.panel_row, 33);
        SyncAt(3000);
        SetTick(3019);
        UpdateClock();
        EXPECT_EQ(redtime, c.red_after);
        EXPECT_EQ(blacktime, c.black_after);
        EXPECT_EQ(Text(1, c.panel_row, int(strlen(c.shown))), c.shown);
        EXPECT_EQ(Text(10, c.panel_row, 33), rest);
        EXPECT_EQ(Text(1, other_row, 42), other);
        EXPECT_EQ(prev_time, 3018);
    }
}

TEST_F(ClockTest, BoardFocusIsRestoredAfterTheTick) {
    cursor_x = 'F';
    cursor_y = 6;
    SwitchWin();
    comm_x = 9;
    comm_y = 4;
    SyncAt(100);
    SetTick(119);
    UpdateClock();
    EXPECT_TRUE(WindowIs(5, 3, 40, 21));
    EXPECT_EQ(Cursor().col, xrel('F'));
    EXPECT_EQ(Cursor().row, yrel(6));
    EXPECT_EQ(comm_x, 9);
    EXPECT_EQ(comm_y, 4);
}

TEST_F(ClockTest, CommunicationFocusIsRestoredAfterTheTick) {
    cputs("abc\r\n\r\nxy");
    SyncAt(100);
    SetTick(119);
    UpdateClock();
    EXPECT_TRUE(WindowIs(43, 3, 80, 25));
    EXPECT_EQ(Cursor().col, 3);
    EXPECT_EQ(Cursor().row, 3);
    EXPECT_EQ(comm_x, 3);
    EXPECT_EQ(comm_y, 3);
    EXPECT_EQ(Text(1, kRedPanel, 6), " 14:59");
}

// A move report restarts the second and hands the running clock to the other side.
TEST_F(ClockTest, MoveReportHandsTheClockOver) {
    SyncAt(100);
    SetTick(150);
    Parse("Game 7 Alpha x Beta 1 H2-E2 893 900 0 1500 1620");
    EXPECT_EQ(prev_time, 150);
    SetTick(169);
    UpdateClock();
    EXPECT_EQ(redtime, 893);
    EXPECT_EQ(blacktime, 899);
    EXPECT_EQ(Text(1, kBlackPanel, 6), " 14:59");
    EXPECT_EQ(Text(1, kRedPanel, 6), " 14:53");
}

// A move line hands the clock over whether or not its move text is a board move: the clock of
// the side that moved stops, the other one runs.
TEST_F(ClockTest, MoveLineHandsTheClockOverEvenWithoutABoardMove) {
    for (const char* line : {"(1) H2-E2", "(2) resign", "(3) J2-E2"}) {
        SCOPED_TRACE(line);
        const int16_t red_before = redtime, black_before = blacktime;
        const bool red_moves = red_to_move != 0;
        Parse(line);
        SyncAt(1000);
        SetTick(1019);
        UpdateClock();
        EXPECT_EQ(redtime, red_moves ? red_before : red_before - 1);
        EXPECT_EQ(blacktime, red_moves ? black_before - 1 : black_before);
    }
}

// The terminal of a program left alone: nothing is typed (an empty pipe), frames are taken.
class QuietFront : public plat::Frontend {
  public:
    QuietFront() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
    ~QuietFront() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void pump_input(std::deque<uint8_t>&, plat::TermEvents&, int64_t) override {}
    int input_fd() const override { return fds_[0]; }
    int64_t input_deadline_ns() const override { return INT64_MAX; }
    void present(const plat::Screen&, const plat::Display&) override {}
    void give_back() override {}
    bool shows_pairs() const override { return true; }

  private:
    int fds_[2] = {-1, -1};
};

// The idle wait's sleeps: the test's clock moves on to the end of each, which is noted.
std::vector<int64_t> g_slept_until;
int SleepOnTestClock(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t*) {
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = 0;
    if (!timeout) {
        ADD_FAILURE() << "a sleep with no end: nothing would wake the clock";
        plat::advance_test_time(1'000'000'000);
    } else {
        plat::advance_test_time(int64_t(timeout->tv_sec) * 1'000'000'000 + timeout->tv_nsec);
    }
    g_slept_until.push_back(plat::now_ns());
    return 0;
}

// The main loop of a client with a game on, left alone for a minute: its clock counts each
// second on the tick it falls due (the 19th after the second began, then every 18th), and
// the idle wait sleeps between them, once the seconds have come steadily three times, until
// each, not waking at every tick.
TEST_F(ClockTest, AnIdleClientCountsEverySecondOnItsTickAndSleepsBetween) {
    plat::machine().front = std::make_unique<QuietFront>();
    plat::machine().idle_poll = SleepOnTestClock;
    g_slept_until.clear();
    SyncAt(2000);
    redtime = 900;
    red_to_move = 1;
    std::vector<int32_t> counted_at;
    while (dos::clock() < 2000 + 1092) { // 60 seconds of ticks
        kbhit();
        const int16_t before = redtime;
        UpdateClock();
        if (redtime != before) counted_at.push_back(current_time);
    }
    // The loop ends at the first wake past the minute: the second counted there.
    std::vector<int32_t> expected;
    for (int32_t t = 2019;; t += 18) {
        expected.push_back(t);
        if (t >= 2000 + 1092) break;
    }
    EXPECT_EQ(counted_at, expected);
    EXPECT_EQ(Text(1, kRedPanel, 6), " 13:59");

    // Woken at every tick until the third second, then at each second's tick only.
    std::vector<int64_t> woken, expected_wakes;
    for (int64_t ns : g_slept_until)
        woken.push_back(plat::tick_at(ns));
    for (int64_t t = 2001; t <= 2055; ++t)
        expected_wakes.push_back(t);
    for (int32_t t : expected)
        if (t > 2055) expected_wakes.push_back(t);
    EXPECT_EQ(woken, expected_wakes);
}

} // namespace
} // namespace clienttest
