// A pty far end: the other program writes, closes in mid-line, opens the link again and goes
// on; the program keeps running, and the window holds every byte in order.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "fault_fixture.h"

namespace stress {
namespace {

class PtyFaultTest : public FaultTest {
  protected:
    void TearDown() override {
        close_peer();
        FaultTest::TearDown();
    }
    std::string link() const { return work_dir() + "/com2"; }
    bool open_peer() {
        close_peer();
        fd_ = ::open(link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }
    void close_peer() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    ::testing::AssertionResult write_peer(const std::string& bytes) {
        size_t done = 0;
        auto written = [&] {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += size_t(n);
            return done == bytes.size();
        };
        return wait_for(written, "the pty to take " + std::to_string(bytes.size()) + " bytes");
    }
    ::testing::AssertionResult wait_pty_bytes(const std::string& text) {
        return wait_for(
            [&] {
                char buf[256];
                ssize_t n;
                while ((n = ::read(fd_, buf, sizeof buf)) > 0)
                    got_.append(buf, size_t(n));
                return got_.find(text) != std::string::npos;
            },
            "\"" + text + "\" at the pty's far end");
    }

    int fd_ = -1;
    std::string got_;
};

// Four times: some lines and part of one, and the other side closes at once, before the
// program has read them; the screen shows them all and the program runs on. The last opening
// sends the rest, which continues the half line, and keys typed then reach it.
TEST_F(PtyFaultTest, OtherSideClosingInMidLineAndReopeningLosesNothing) {
    ASSERT_TRUE(start_wired("pty:" + link()));
    const std::string text = window_text();
    size_t done = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("opening " + std::to_string(round + 1));
        ASSERT_TRUE(wait_for([&] { return open_peer(); }, "the link to open"));
        const int lines = 4 * round + 4;
        const size_t extra = size_t(11 + 13 * round);
        const size_t next = cut_at(lines, extra);
        ASSERT_TRUE(write_peer(text.substr(done, next - done)));
        close_peer();
        done = next;
        ASSERT_TRUE(wait_lines(lines, pattern_line(uint64_t(lines)).substr(0, extra)));
        // Nobody has it open now; the program waits for the next one.
        pump_for(200);
        ASSERT_TRUE(running()) << describe();
    }
    ASSERT_TRUE(wait_for([&] { return open_peer(); }, "the link to open"));
    ASSERT_TRUE(write_peer(text.substr(done)));
    ASSERT_TRUE(wait_lines(kWindowLines));
    keys("back");
    EXPECT_TRUE(wait_pty_bytes("back"));
}

} // namespace
} // namespace stress
