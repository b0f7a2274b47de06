// The COM port wired to a terminal server's serial port (the real ser2net serving one end of a
// socat pty pair): what pemra.cfg programs reaches the device, and bytes go both ways; a server
// that refuses the option leaves a plain telnet line, said once.
#include <unistd.h>

#include <string>

#include "pemra_fixture.h"
#include "support/serial_server.h"

namespace e2e {
namespace {

class Rfc2217Test : public PemraTest {
  protected:
    void SetUp() override {
        PemraTest::SetUp();
        if (!support::SerialServer::available())
            GTEST_SKIP() << "ser2net or socat is missing (tools/deps.sh test installs them)";
        ASSERT_TRUE(server_.make_device(work_dir()));
        ASSERT_TRUE(peer().listen()); // a free port for the server, released just below
        port_ = peer().port();
        peer().close();
    }

    ::testing::AssertionResult start_wired(const std::string& config) {
        StartOptions o;
        o.wire_com2 = false;
        o.env = {{"PEMRA_COM2", "rfc2217:127.0.0.1:" + std::to_string(port_)}};
        o.config = config;
        if (auto r = start(o); !r) return r;
        return wait_screen_text(1, kGreeting);
    }

    std::string far_read() {
        char buf[256];
        for (ssize_t n; (n = ::read(server_.far_fd(), buf, sizeof buf)) > 0;)
            far_.append(buf, size_t(n));
        return far_;
    }

    support::SerialServer server_;
    uint16_t port_ = 0;
    std::string far_;
};

TEST_F(Rfc2217Test, TheConfiguredFormatReachesTheDeviceAndBytesGoBothWays) {
    ASSERT_TRUE(server_.start(port_, "telnet(rfc2217)"));
    ASSERT_TRUE(start_wired("2 2400 N 8 2\n"));
    ASSERT_TRUE(wait_for(
        [&] {
            const std::string s = server_.stty();
            return s.find("speed 2400 baud") != std::string::npos &&
                   s.find(" cstopb") != std::string::npos;
        },
        "2400 baud and two stop bits on the device"))
        << server_.stty();
    keys("typed at the terminal");
    ASSERT_TRUE(wait_for([&] { return far_read() == "typed at the terminal"; },
                         "the typed bytes at the device's far end"));
    const std::string line = "from the serial port\r\n";
    ASSERT_EQ(::write(server_.far_fd(), line.data(), line.size()), ssize_t(line.size()));
    ASSERT_TRUE(wait_screen_text(2, "from the serial port"));
    EXPECT_EQ(raw_output().find("refuses"), std::string::npos);
}

TEST_F(Rfc2217Test, ARefusingServerLeavesAPlainTelnetLineAndSaysSoOnce) {
    ASSERT_TRUE(server_.start(port_, "telnet"));
    ASSERT_TRUE(start_wired("2 2400 N 8 2\n"));
    const std::string said = "COM port option refused; plain telnet";
    ASSERT_TRUE(wait_screen_contains(said));
    const std::string line = "still a line\r\n";
    ASSERT_EQ(::write(server_.far_fd(), line.data(), line.size()), ssize_t(line.size()));
    ASSERT_TRUE(wait_screen_contains("still a line"));
    keys("x");
    ASSERT_TRUE(wait_for([&] { return far_read() == "x"; }, "x at the device's far end"));
    size_t count = 0;
    for (size_t at = 0; (at = raw_output().find(said, at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 1u);
}

} // namespace
} // namespace e2e
