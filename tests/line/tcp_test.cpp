// TCP and telnet lines against a loopback listener the test holds: bytes both ways, the peer
// closing (every byte first, then down), refusal, and coming back when the listener accepts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "line/line.h"
#include "line_support.h"

namespace {

using namespace linetest;

std::unique_ptr<plat::Line> open(const std::string& wiring) {
    std::string error;
    auto line = plat::open_line(wiring, error);
    EXPECT_NE(line, nullptr) << error;
    return line;
}

std::string tcp(uint16_t port) {
    return "tcp:127.0.0.1:" + std::to_string(port);
}

// A line connected to a loopback listener the test holds, the test being the far end; the
// parameter is the wiring's scheme, raw TCP or telnet.
class ConnectedLine : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(listener.ok());
        line = open(GetParam() + ":127.0.0.1:" + std::to_string(listener.port()));
        ASSERT_TRUE(line);
        peer = listener.accept(*line);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(wait_for(*line, [&] { return line->up(); }));
    }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
    }

    Listener listener;
    std::unique_ptr<plat::Line> line;
    int peer = -1;
};

std::string scheme(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

// What holds for either kind, for raw TCP only, and for telnet only (the far end speaking the
// protocol by hand).
class EitherLine : public ConnectedLine {};
class TcpLine : public ConnectedLine {};
class TelnetLine : public ConnectedLine {};
INSTANTIATE_TEST_SUITE_P(, EitherLine, ::testing::Values("tcp", "telnet"), scheme);
INSTANTIATE_TEST_SUITE_P(, TcpLine, ::testing::Values("tcp"), scheme);
INSTANTIATE_TEST_SUITE_P(, TelnetLine, ::testing::Values("telnet"), scheme);

TEST_P(TcpLine, CarriesBytesBothWaysWithModemLinesHigh) {
    EXPECT_TRUE(line->cts());
    EXPECT_TRUE(line->dsr());
    EXPECT_TRUE(line->dcd());
    EXPECT_FALSE(line->ri());
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    write_line(*line, all);
    EXPECT_EQ(read_fd(*line, peer, all.size()), all);
    ASSERT_TRUE(write_fd(peer, all));
    EXPECT_EQ(read_line_bytes(*line, all.size()), all);
    EXPECT_NE(line->describe().find("connected"), std::string::npos) << line->describe();
}

TEST_P(EitherLine, PeerCloseDeliversEveryByteBeforeGoingDown) {
    // More than the line's own buffer, so that part of it is still in the kernel at the close.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += char('a' + i % 26);
    ASSERT_TRUE(write_fd(peer, big));
    ::close(peer);
    peer = -1;
    // Service alone must not drop what was not read yet.
    for (int i = 0; i < 50; ++i)
        line->service(now_ns());
    EXPECT_TRUE(line->up());
    std::string got;
    wait_for(*line, [&] {
        uint8_t b;
        while (line->read(&b, 1) == 1) {
            got += char(b);
            if (!line->up()) return true;
        }
        return !line->up();
    });
    EXPECT_EQ(got, big);
    EXPECT_FALSE(line->up());
    EXPECT_FALSE(line->cts());
    EXPECT_FALSE(line->dcd());
    EXPECT_NE(line->describe().find("down"), std::string::npos) << line->describe();
}

TEST_P(TcpLine, ComesBackWhenTheListenerAcceptsAgain) {
    ::close(peer);
    peer = -1;
    ASSERT_TRUE(wait_for(*line, [&] {
        uint8_t b;
        line->read(&b, 1);
        return !line->up();
    }));
    // Bytes written while down go nowhere.
    write_line(*line, "lost");
    peer = listener.accept(*line);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wait_for(*line, [&] { return line->up(); }));
    write_line(*line, "back");
    EXPECT_EQ(read_fd(*line, peer, 4), "back");
    ASSERT_TRUE(write_fd(peer, "again"));
    EXPECT_EQ(read_line_bytes(*line, 5), "again");
}

TEST_P(TcpLine, ReadsNothingMoreFromTheKernelWhileItsBufferHoldsBytes) {
    // The far end sends until the kernel pushes back. Whatever the line has not handed out
    // is either in its own buffer or still in the kernel (queued at either end); it may
    // hold no more than one buffer's worth itself, however often it is serviced.
    ASSERT_EQ(fcntl(peer, F_SETFL, O_NONBLOCK), 0);
    const std::string chunk(65536, 'x');
    size_t sent = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        const ssize_t n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        pollfd p{peer, POLLOUT, 0};
        if (::poll(&p, 1, 20) == 0) break;
    }
    ASSERT_GT(sent, 3u * 4096u);
    size_t taken = 0;
    for (int round = 0; round < 3; ++round) {
        uint8_t b;
        ASSERT_TRUE(wait_for(*line, [&] { return line->read(&b, 1) == 1; }));
        ++taken;
        for (int i = 0; i < 100; ++i)
            line->service(now_ns());
        int in_kernel_here = 0, in_kernel_there = 0;
        ASSERT_EQ(ioctl(line->poll_fd(), FIONREAD, &in_kernel_here), 0);
        ASSERT_EQ(ioctl(peer, SIOCOUTQ, &in_kernel_there), 0);
        const size_t held_by_line = sent - taken - size_t(in_kernel_here + in_kernel_there);
        EXPECT_LE(held_by_line, 4096u);
    }
    size_t got = taken;
    wait_for(*line, [&] {
        uint8_t buf[4096];
        int n;
        while ((n = line->read(buf, sizeof buf)) > 0)
            got += size_t(n);
        return got >= sent;
    });
    EXPECT_EQ(got, sent);
}

// A far end that stops reading: once the kernel's buffers are full and more than 64 KiB wait
// in the line, CTS goes low; nothing written is lost, and CTS comes back once the far end
// reads again.
TEST_P(TcpLine, CtsGoesLowWhileTheFarEndDoesNotReadAndNothingIsLost) {
    const int small = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string sent;
    std::string chunk(1024, ' ');
    while (line->cts() && sent.size() < 64u * 1024 * 1024) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = char((sent.size() + i) % 251);
        write_line(*line, chunk);
        sent += chunk;
        line->service(now_ns());
    }
    ASSERT_FALSE(line->cts()) << sent.size() << " bytes written and CTS still high";
    EXPECT_TRUE(line->up());
    EXPECT_TRUE(line->dsr()) << "only CTS tells of the backlog";
    write_line(*line, "tail"); // a program that does not wait: queued all the same
    sent += "tail";
    const int large = 1 << 20;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    const std::string got = read_fd(*line, peer, sent.size(), 20000 * kMs);
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes lost or out of order";
    EXPECT_TRUE(wait_for(*line, [&] { return line->cts(); }));
}

TEST(TcpLineDown, RefusedConnectionIsDownThenRetriedUntilAccepted) {
    const uint16_t port = closed_port();
    auto line = open(tcp(port));
    ASSERT_TRUE(line);
    ASSERT_TRUE(wait_for(*line, [&] {
        return !line->up() && line->describe().find("refused") != std::string::npos;
    })) << line->describe();
    EXPECT_FALSE(line->cts());
    // Down: the line wants service again about a second later, not before.
    const int64_t next = line->next_service_ns();
    EXPECT_GT(next, now_ns() + 500 * kMs);
    EXPECT_LT(next, now_ns() + 1500 * kMs);
    EXPECT_EQ(line->poll_fd(), -1);

    Listener listener(port);
    ASSERT_TRUE(listener.ok());
    const int peer = listener.accept(*line, 5000 * kMs);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wait_for(*line, [&] { return line->up(); }));
    ::close(peer);
}

TEST(TcpLineDown, NameThatCannotBeFoundIsDownAndRetried) {
    auto line = open("tcp:no-such-host.invalid:23");
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->up());
    ASSERT_TRUE(wait_for(
        *line, [&] { return line->describe().find("cannot look up") != std::string::npos; },
        15000 * kMs))
        << line->describe();
    EXPECT_FALSE(line->up());
    EXPECT_LT(line->next_service_ns(), now_ns() + 1500 * kMs);
}

TEST(TcpLineDown, NamesAreLookedUpWithoutBlocking) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    auto line = open("tcp:localhost:" + std::to_string(listener.port()));
    ASSERT_TRUE(line);
    const int peer = listener.accept(*line);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wait_for(*line, [&] { return line->up(); }));
    ::close(peer);
}

TEST(TcpLineDown, ConnectsToABracketedIpv6Address) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    auto line = open("tcp:[::1]:" + std::to_string(ntohs(a.sin6_port)));
    ASSERT_TRUE(line);
    int peer = -1;
    wait_for(*line, [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        return peer >= 0 && line->up();
    });
    EXPECT_TRUE(line->up()) << line->describe();
    EXPECT_NE(line->describe().find("[::1]"), std::string::npos) << line->describe();
    if (peer >= 0) ::close(peer);
    ::close(fd);
}

TEST_P(TelnetLine, DataIsEscapedAndNegotiationAnsweredOutOfBand) {
    const std::string will_echo = "\xFF\xFB\x01", do_echo = "\xFF\xFD\x01";
    const std::string do_sga = "\xFF\xFD\x03", will_sga = "\xFF\xFB\x03";
    const std::string sb = std::string("\xFF\xFA\x05\x01\x02\xFF\xF0", 7);
    ASSERT_TRUE(write_fd(peer, "Hi" + will_echo + "\xFF\xFF" + sb + do_sga + "!\r\n"));
    EXPECT_EQ(read_line_bytes(*line, 6), "Hi\xFF!\r\n");
    EXPECT_EQ(read_fd(*line, peer, 6), do_echo + will_sga);

    write_line(*line, std::string("\xFF"
                                  "a\r",
                                  3));
    EXPECT_EQ(read_fd(*line, peer, 5), std::string("\xFF\xFF"
                                                   "a\r\0",
                                                   5));
}

TEST_P(TelnetLine, NegotiationSplitAcrossReadsIsStillOneCommand) {
    std::string data;
    for (const std::string& piece : {std::string("ab\xFF"), std::string("\xFB"),
                                     std::string("\x03"
                                                 "c\xFF\xFA\x18"),
                                     std::string("\x01\xFF"),
                                     std::string("\xF0"
                                                 "d")}) {
        ASSERT_TRUE(write_fd(peer, piece));
        // Each piece arrives in a read of its own: wait until the line took it all.
        ASSERT_TRUE(wait_for(*line, [&] {
            uint8_t b;
            while (line->read(&b, 1) == 1)
                data += char(b);
            int unsent = 0, unread = 0;
            ioctl(peer, SIOCOUTQ, &unsent);
            ioctl(line->poll_fd(), FIONREAD, &unread);
            return unsent == 0 && unread == 0;
        }));
    }
    EXPECT_EQ(data, "abcd");
    EXPECT_EQ(read_fd(*line, peer, 3), "\xFF\xFD\x03"); // DO SGA, and nothing for the SB
}

TEST_P(TelnetLine, AnswersComeWithoutTheProgramReading) {
    // A server may wait for the answers before it sends anything to read.
    ASSERT_TRUE(write_fd(peer, "\xFF\xFD\x18"));
    EXPECT_EQ(read_fd(*line, peer, 3), "\xFF\xFB\x18");
}

TEST_P(TelnetLine, ANewConnectionStartsWithFreshOptions) {
    ASSERT_TRUE(write_fd(peer, "\xFF\xFB\x01"));
    EXPECT_EQ(read_fd(*line, peer, 3), "\xFF\xFD\x01");
    ::close(peer);
    peer = -1;
    ASSERT_TRUE(wait_for(*line, [&] {
        uint8_t b;
        line->read(&b, 1);
        return !line->up();
    }));
    peer = listener.accept(*line);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wait_for(*line, [&] { return line->up(); }));
    ASSERT_TRUE(write_fd(peer, "\xFF\xFB\x01"));
    EXPECT_EQ(read_fd(*line, peer, 3), "\xFF\xFD\x01");
}

} // namespace
