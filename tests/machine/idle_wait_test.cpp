// The keyboard check of an idle program, with a terminal front end the test holds: frames come
// a frame's time apart while bytes flow (rows drawn whole), a burst after a pause once it has
// ended, what is received is always drawn in the end, and the terminal is read when it has
// input, not at every check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "platform/dos.h"
#include "support/memory_line.h"

namespace {

constexpr int64_t kUs = 1'000, kMs = 1'000'000;
constexpr int64_t kCharNs = 86'805; // one character at 115200 bits/s, 8N1

// The terminal: counts what the machine asks of it. Its input descriptor is a pipe that the
// test fills to stand for typed bytes; a byte left in it keeps the idle wait's poll from
// sleeping, so the test's clock alone says how time passes.
class TestFront : public plat::Frontend {
  public:
    TestFront() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        in_ = fds[0];
        out_ = fds[1];
    }
    ~TestFront() override {
        ::close(in_);
        ::close(out_);
    }
    void pump_input(std::deque<uint8_t>&, plat::TermEvents&, int64_t now) override {
        ++pumps;
        pump_times.push_back(now);
    }
    int input_fd() const override { return in_; }
    int64_t input_deadline_ns() const override { return INT64_MAX; }
    void present(const plat::Screen& s, const plat::Display&) override {
        ++frames;
        frame_times.push_back(plat::machine_ns());
        shown_version = s.version();
        shown_col = s.cursor_col();
        frame_cols.push_back(s.cursor_col());
    }
    void give_back() override {}
    bool shows_pairs() const override { return true; }

    void type(char c) { EXPECT_EQ(::write(out_, &c, 1), 1); }
    void take_typed() {
        char buf[64];
        while (::read(in_, buf, sizeof buf) > 0) {
        }
    }

    int pumps = 0, frames = 0;
    std::vector<int64_t> pump_times, frame_times;
    std::vector<int> frame_cols; // the cursor's column in each frame
    uint64_t shown_version = 0;
    int shown_col = -1;

  private:
    int in_ = -1, out_ = -1;
};

// COM2's far end: bytes the test offers, all there at once.
std::deque<uint8_t> g_ring; // the receive handler's buffer

void com2_handler() {
    if ((dos::inportb(0x2FA) & 7) == 4) g_ring.push_back(dos::inportb(0x2F8));
    dos::outportb(0x20, 0x20);
}

class IdleWait : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override { plat::reset_headless(); }

    // A machine at power-on, COM2 wired and programmed, the terminal a TestFront.
    void start() {
        plat::reset_headless();
        plat::set_test_time(1000 * kMs);
        auto front = std::make_unique<TestFront>();
        front_ = front.get();
        plat::machine().front = std::move(front);
        auto line = std::make_unique<support::MemoryLine>();
        line_ = line.get();
        plat::machine().pc.wire(2, std::move(line));
        g_ring.clear();
        // 115200 bits/s, 8N1, the receive interrupt on IRQ3.
        dos::setvect(0x0B, com2_handler);
        dos::outportb(0x2FB, 0x80);
        dos::outportb(0x2F8, 1);
        dos::outportb(0x2F9, 0);
        dos::outportb(0x2FB, 0x03);
        dos::outportb(0x2FC, 0x0B);
        dos::outportb(0x2F9, 0x01);
        dos::outportb(0x21, uint8_t(dos::inportb(0x21) & ~0x08));
        dos::window(1, 1, 80, 24);
        front_->type('-'); // never read: the idle wait's poll returns at once
    }

    // Passes of a main loop like the program's, the time stepping on between them.
    void run_for(int64_t ns, int64_t step = 100 * kUs) {
        for (int64_t t = 0; t < ns; t += step) {
            plat::advance_test_time(step);
            for (int k = 0; k < 8; ++k) {
                dos::kbhit();
                if (!g_ring.empty()) {
                    dos::cprintf("%c", g_ring.front());
                    g_ring.pop_front();
                }
            }
        }
    }
    bool all_drawn() const {
        const plat::Screen& s = plat::machine().screen;
        return front_->shown_version == s.version() && front_->shown_col == s.cursor_col();
    }

    TestFront* front_ = nullptr;
    support::MemoryLine* line_ = nullptr;
};

TEST_F(IdleWait, BytesThatKeepComingAreDrawnAFrameAtATime) {
    run_for(50 * kMs);
    ASSERT_TRUE(all_drawn());
    const int before = front_->frames;
    // A tenth of a second of the line, every byte falling due within a frame of the last.
    line_->offer(std::string(1152, 'x'));
    run_for(100 * kMs);
    const int frames = front_->frames - before;
    EXPECT_GE(frames, 2);
    EXPECT_LE(frames, 4) << "a frame about every 33 ms, not one a byte";
    run_for(5 * kMs);
    EXPECT_TRUE(g_ring.empty() && line_->waiting() == 0);
    EXPECT_TRUE(all_drawn()) << "the last bytes are drawn once the line is quiet";
}

TEST_F(IdleWait, OutputAfterAPauseIsDrawnOnceTheLineIsQuiet) {
    run_for(50 * kMs);
    const int before = front_->frames;
    line_->offer("a");
    run_for(kCharNs + 100 * kUs);
    EXPECT_EQ(front_->frames, before) << "a burst is drawn when it has ended, not at its start";
    run_for(500 * kUs);
    EXPECT_EQ(front_->frames, before + 1) << "four character times after the last byte";
    EXPECT_TRUE(all_drawn());
}

TEST_F(IdleWait, ALineThatCameAtOnceIsDrawnWhenItsLastByteFellDue) {
    run_for(50 * kMs);
    const int before = front_->frames;
    line_->offer("\r\nmarker 42"); // twelve bytes, about a millisecond on the line
    run_for(12 * kCharNs);
    ASSERT_FALSE(all_drawn());
    run_for(500 * kUs);
    EXPECT_TRUE(all_drawn()) << "drawn when the line went quiet, not a frame after its start";
    EXPECT_EQ(front_->frames, before + 1) << "in one frame, not one for its first byte";
}

TEST_F(IdleWait, AShortBurstIsDrawnWhenItEndsNotOneFrameAByte) {
    // The line's descriptor always reads as ready: the UART asks for bytes as soon as they come.
    line_->fd = front_->input_fd();
    run_for(50 * kMs);
    line_->offer("a");
    run_for(kCharNs + kMs);
    const int before = front_->frames;
    ASSERT_TRUE(all_drawn());
    // Bytes that come from the far end one at a time, a character time apart: each leaves
    // the line empty for a moment. They are drawn together once the line is quiet.
    for (char c : std::string("bcdefghij")) {
        line_->offer(std::string(1, c));
        run_for(kCharNs, kCharNs / 4);
    }
    EXPECT_EQ(front_->frames, before) << "no frame while bytes keep coming";
    run_for(3 * kMs);
    EXPECT_EQ(front_->frames, before + 1);
    EXPECT_TRUE(all_drawn());
}

// A program late to its bytes gets those that fell due meanwhile back to back, into its own
// buffer, and takes one a pass. A byte it shows is activity; one that shows nothing (a line
// being collected) looks like none at all. Either way the wait sleeps only once every byte may
// have been taken, and then at once: a pass a byte, not two.
int g_polls = 0;
int counting_poll(pollfd* fds, nfds_t count, const timespec*, const sigset_t*) {
    ++g_polls;
    const timespec none{};
    return ::ppoll(fds, count, &none, nullptr);
}

TEST_F(IdleWait, LateBytesAreAllTakenAPassEachBeforeTheWaitSleeps) {
    struct Case {
        int count;
        bool shown;
    };
    for (const Case c :
         {Case{1, false}, Case{5, false}, Case{200, false}, Case{1, true}, Case{200, true}}) {
        SCOPED_TRACE(testing::Message() << c.count << (c.shown ? " shown" : " collected"));
        start();
        run_for(50 * kMs);
        line_->offer(std::string(size_t(c.count), 'q'));
        plat::safe_point(); // the UART takes them from the line
        plat::advance_test_time(c.count * kCharNs + kMs);
        plat::machine().idle_poll = counting_poll;
        g_polls = 0;
        int passes = 0, taken = 0;
        while (g_polls == 0 && passes < 3 * c.count + 10) {
            dos::kbhit();
            ++passes;
            if (!g_ring.empty()) {
                if (c.shown) dos::cprintf("%c", g_ring.front());
                g_ring.pop_front();
                ++taken;
            }
        }
        EXPECT_EQ(taken, c.count) << "every byte taken before the wait slept";
        EXPECT_LE(passes, c.count + 2);
    }
}

// Lines that stream in: a frame that falls due while a line is under way shows the screen as
// that line began, so that every row is drawn whole, once; a line that has been growing for
// long is shown as it stands. The last frame shows everything.
TEST_F(IdleWait, AFrameDueInTheMiddleOfALineShowsTheScreenAsTheLineBegan) {
    struct Case {
        const char* what;
        size_t line_length; // characters before CR LF
        bool whole;         // every frame while the text flows shows the cursor at a line's start
    };
    for (const Case& c : {Case{"lines of 70", 70, true}, Case{"lines of 1000", 1000, false}}) {
        SCOPED_TRACE(c.what);
        start();
        run_for(50 * kMs);
        std::string text;
        while (text.size() < 2500)
            text += std::string(c.line_length, 'y') + "\r\n";
        line_->offer(text);
        const size_t first = front_->frames;
        run_for(300 * kMs);
        ASSERT_TRUE(all_drawn() && line_->waiting() == 0);
        const std::vector<int> cols(front_->frame_cols.begin() + first, front_->frame_cols.end());
        ASSERT_GE(cols.size(), 6u) << "frames still come while the text flows";
        const size_t at_start = size_t(std::count(cols.begin(), cols.end() - 1, 0));
        if (c.whole) {
            EXPECT_EQ(at_start, cols.size() - 1) << "no row drawn in part";
        }
        const std::vector<int64_t> times(front_->frame_times.begin() + first,
                                         front_->frame_times.end());
        for (size_t k = 1; k + 1 < times.size(); ++k)
            EXPECT_LE(times[k] - times[k - 1], 44 * kMs) << "frame " << k;
    }
}

// A busy loop checks the keyboard far more often than keys come: the terminal is read once a
// millisecond then.
TEST_F(IdleWait, ABusyProgramReadsTheTerminalOnceAMillisecond) {
    run_for(kMs);
    const int before = front_->pumps;
    for (int pass = 0; pass < 500; ++pass) {
        dos::kbhit();
        dos::cprintf("%c", 'b'); // output: no pass is idle
    }
    EXPECT_LE(front_->pumps - before, 1);
    plat::advance_test_time(kMs);
    dos::kbhit();
    EXPECT_EQ(front_->pumps - before, 2) << "a millisecond later";
}

// The machine's time is read every so many safe points, not at each. A busy program that
// shows something each pass has it read every few passes; one whose passes take bytes that fell
// due already has it read less often (those bytes need no fresh clock), but still within a few
// dozen passes: the next byte, the keys and the frames never wait on a stale clock for long.
TEST_F(IdleWait, TheTimeIsReadEveryFewPassesAndEveryFewDozenWhileLateBytesAreTaken) {
    struct Case {
        const char* what;
        size_t late;  // bytes due already when the passes begin
        int at_most;  // passes until the machine's time is the clock's again
        int at_least; // ... and no fewer: the clock is not read at every pass
    };
    for (const Case& c :
         {Case{"busy, nothing received", 0, 8, 2}, Case{"taking late bytes", 300, 40, 10}}) {
        SCOPED_TRACE(c.what);
        start();
        run_for(50 * kMs);
        if (c.late) {
            line_->offer(std::string(c.late, 'z'));
            plat::safe_point(); // the UART takes them from the line
            plat::advance_test_time(int64_t(c.late) * kCharNs);
            dos::kbhit(); // they come into the ring back to back
            ASSERT_GE(g_ring.size(), size_t(c.at_most)) << "still late at the last pass";
        }
        dos::cprintf("%c", 'p');    // busy since the last check
        plat::advance_test_time(0); // the time just read
        // The clock moves on without the machine looking.
        plat::machine().time.test_now += kMs;
        int passes = 0;
        while (plat::machine_ns() != plat::machine().time.test_now && passes < 1000) {
            dos::kbhit();
            if (!g_ring.empty()) g_ring.pop_front();
            dos::cprintf("%c", 'p'); // output: no pass looks idle
            ++passes;
        }
        EXPECT_LE(passes, c.at_most);
        EXPECT_GE(passes, c.at_least);
    }
}

// An idle program sleeps in the poll: it reads the terminal when the poll saw input there,
// not after every wake-up (here the clock's ticks, for a program that watches the clock).
TEST_F(IdleWait, AnIdleProgramReadsTheTerminalWhenThePollSawInput) {
    front_->take_typed();
    // Just before a tick of the clock, so that each idle wait sleeps for a moment only.
    constexpr int64_t kTick1000 = (1000 * 10'000'000LL + 181) / 182 * 1000; // about 54.9 s
    plat::set_test_time(kTick1000 - 10 * kUs);
    for (int pass = 0; pass < 3; ++pass) {
        dos::clock();
        dos::kbhit();
    }
    const int before = front_->pumps;
    for (int pass = 0; pass < 20; ++pass) {
        dos::clock();
        dos::kbhit();
    }
    EXPECT_EQ(front_->pumps, before) << "woken by the clock only";
    front_->type('k');
    dos::clock();
    dos::kbhit();
    EXPECT_EQ(front_->pumps, before + 1) << "the poll saw a key";
}

// Unit tests share the one machine: whatever one leaves behind (frames shown, keyboard checks,
// activity, clock reads, the time) must not change what the next one sees after the reset.
TEST_F(IdleWait, AResetMachineBehavesAsANewOne) {
    auto script = [&] {
        run_for(20 * kMs);
        line_->offer("\r\nsome text");
        run_for(5 * kMs);
        dos::clock();
        run_for(3 * kMs);
        return std::make_pair(front_->frame_times, front_->pump_times);
    };
    const auto first = script();
    ASSERT_FALSE(first.first.empty());
    // Leave state of every kind behind: late time, output, the cursor moved, the clock read,
    // the display mode changed, bytes half received.
    plat::set_test_time(90'000 * kMs);
    line_->offer(std::string(300, 'y'));
    run_for(7 * kMs);
    dos::gotoxy(5, 5);
    dos::clock();
    dos::REGS16 r{};
    r.ax = 0xE6A7;
    r.bx = 2; // HZ mode on
    dos::int86(0x2F, &r, &r);
    dos::kbhit();
    start();
    EXPECT_EQ(script(), first);
}

} // namespace
