// A far end that stops reading: once the line holds more than 64 KiB for it, CTS goes low and
// the program's own wait for CTS decides what becomes of further typed bytes; the platform
// loses none of what it was given, and CTS comes back when the far end reads again.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "pemra_fixture.h"

namespace e2e {
namespace {

// What a pty in raw mode takes from its master before a write would block, on this kernel.
size_t pty_capacity() {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
    struct termios t {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, O_NONBLOCK);
    size_t n = 0;
    const std::string chunk(256, 'x');
    for (ssize_t put; (put = ::write(master, chunk.data(), chunk.size())) > 0;)
        n += size_t(put);
    ::close(master);
    ::close(slave);
    return n;
}

class BacklogTest : public PemraTest {
  protected:
    void TearDown() override {
        if (far_ >= 0) ::close(far_);
        PemraTest::TearDown();
    }
    std::string far_read() {
        char buf[4096];
        for (ssize_t n; (n = ::read(far_, buf, sizeof buf)) > 0;)
            far_received_.append(buf, size_t(n));
        return far_received_;
    }
    // ESC, and the client screen drawn: it is drawn after the program tried to tell the line.
    ::testing::AssertionResult enter_client_mode_without_server() {
        esc();
        return wait_for([&] { return row_text(25).find(kKeyHelp) == 0; }, "the client screen",
                        60000);
    }

    int far_ = -1;
    std::string far_received_;
};

TEST_F(BacklogTest, CtsTellsOfAFarEndThatDoesNotReadAndTheLineLosesNothing) {
    const size_t capacity = pty_capacity();
    ASSERT_GT(capacity, 0u);
    const std::string link = work_dir() + "/com2";
    StartOptions o;
    o.wire_com2 = false;
    o.env = {{"PEMRA_COM2", "pty:" + link}};
    o.config = "2 115200 N 8 1\n";
    ASSERT_TRUE(start(o));
    ASSERT_TRUE(wait_screen_text(25, kStatusLine));
    far_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(far_, 0);
    ASSERT_TRUE(wait_screen_text(1, kGreeting));
    // The line notices its peer within a tenth of a second; a byte from the far end on the
    // screen shows it has, so that the first typed byte does not meet a line still down.
    ASSERT_EQ(::write(far_, "@", 1), 1);
    ASSERT_TRUE(wait_screen_contains("@"));

    // The far end reads nothing while the pty fills, then 64 KiB wait in the line, then a few
    // bytes more: for those CTS is low and the program gives up on each after its wait.
    // Typed no faster than the line takes them, as a paste program paces a paste: the program
    // holds 64 Ki keys that it has not handled yet, and refuses what comes beyond that.
    const size_t beyond = 100;
    const size_t total = capacity + 64 * 1024 + beyond;
    constexpr double kLineBytesPerSecond = 115200.0 / 10;
    const auto began = std::chrono::steady_clock::now();
    std::string typed;
    while (typed.size() < total) {
        std::string chunk;
        while (chunk.size() < 512 && typed.size() + chunk.size() < total)
            chunk += char('!' + (typed.size() + chunk.size()) * 7 % 90);
        const auto due = began + std::chrono::microseconds(
                                     int64_t(double(typed.size()) / kLineBytesPerSecond * 1e6));
        while (std::chrono::steady_clock::now() < due)
            ::poll(nullptr, 0, 1);
        keys(chunk);
        typed += chunk;
        ASSERT_TRUE(wait_input_read(60000));
    }
    // Keys are handled in order: once ESC has drawn the client screen, every key before it was
    // sent or given up on. Only then does the far end read.
    ASSERT_TRUE(enter_client_mode_without_server());
    ASSERT_TRUE(wait_for(
        [&] {
            const size_t before = far_received_.size();
            far_read();
            return far_received_.size() == before && before >= capacity + 64 * 1024;
        },
        "the line's backlog", 60000));
    const std::string got = far_received_.substr(0, far_received_.find(kClientOn));
    size_t same = 0;
    while (same < got.size() && got[same] == typed[same])
        ++same;
    EXPECT_GE(same, capacity + 64 * 1024) << "the first byte lost is number " << same;
    // The rest is what the program sent of the keys typed meanwhile, in order, and the bytes
    // it gave up on because CTS stayed low.
    size_t at = same;
    for (size_t i = same; i < got.size(); ++i) {
        at = typed.find(got[i], at);
        ASSERT_NE(at, std::string::npos) << "byte " << i << " out of order";
        ++at;
    }
    // How many the program gave up on depends on how much the pty's kernel buffers took,
    // which varies with the kernel's timing; the line's own CTS is tested on its own.
}

} // namespace
} // namespace e2e
