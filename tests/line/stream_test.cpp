// The byte stream over a descriptor: the kernel is read by service() and by ready() (a poll
// found bytes), never by asking an empty buffer, so that a loop asking often costs no calls.
#include "line/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_), 0);
        stream_.attach(fds_[0], true);
    }
    void TearDown() override {
        stream_.detach();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void far_end_sends(const std::string& s) {
        ASSERT_EQ(::write(fds_[1], s.data(), s.size()), ssize_t(s.size()));
    }
    int in_kernel() const {
        int n = -1;
        EXPECT_EQ(::ioctl(fds_[0], FIONREAD, &n), 0);
        return n;
    }
    std::string read_all() {
        std::string got;
        uint8_t buf[64];
        for (int n; (n = stream_.read(buf, sizeof buf)) > 0;)
            got.append(reinterpret_cast<char*>(buf), size_t(n));
        return got;
    }

    int fds_[2] = {-1, -1};
    plat::Stream stream_;
};

TEST_F(StreamTest, AskingAnEmptyStreamLeavesTheKernelAlone) {
    far_end_sends("hello");
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(read_all(), "");
    EXPECT_EQ(in_kernel(), 5) << "the bytes wait in the kernel";
    stream_.ready(POLLIN);
    EXPECT_EQ(in_kernel(), 0);
    EXPECT_EQ(read_all(), "hello");
}

TEST_F(StreamTest, ServiceReadsTheKernelAtMostOnceInItsPeriod) {
    stream_.service(0);
    far_end_sends("one");
    stream_.service(plat::Stream::kCheckNs / 2);
    EXPECT_EQ(read_all(), "") << "within the period";
    stream_.service(plat::Stream::kCheckNs);
    EXPECT_EQ(read_all(), "one");
}

TEST_F(StreamTest, EndOfTheFarEndIsSeenByReadyAfterTheLastBytes) {
    far_end_sends("last");
    ::shutdown(fds_[1], SHUT_WR);
    stream_.ready(POLLIN);
    EXPECT_FALSE(stream_.ended()) << "bytes are still to be handed out";
    EXPECT_EQ(read_all(), "last");
    stream_.ready(POLLIN | POLLHUP);
    EXPECT_TRUE(stream_.ended());
}

} // namespace
