// Serial device lines, on the slave of a pty the test makes: the UART's format as termios,
// exact speeds, bytes both ways, and the device vanishing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <memory>
#include <string>

#include "line/device_modes.h"
#include "line/device_path.h"
#include "line/device_speed.h"
#include "line/device_termios.h"
#include "line/line.h"
#include "line_support.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace {

using namespace linetest;

class DeviceLine : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        fcntl(master, F_SETFL, O_NONBLOCK);
        device = name;
        std::string error;
        line = plat::open_line(device, error);
        ASSERT_TRUE(line) << error;
        ASSERT_TRUE(line->up()) << line->describe();
    }
    void TearDown() override {
        line.reset();
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    termios attributes() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return t;
    }

    int master = -1, slave = -1; // the test's own descriptors of the pty
    std::string device;
    std::unique_ptr<plat::Line> line;
};

struct FormatCase {
    plat::LineFormat format;
    tcflag_t size;
    tcflag_t parity; // PARENB, PARODD, CMSPAR as expected
    bool two_stop;
    speed_t code;
};

const FormatCase kFormats[] = {
    {{9600, 8, 'N', 1}, CS8, 0, false, B9600},
    {{2400, 7, 'E', 1}, CS7, PARENB, false, B2400},
    {{19200, 8, 'O', 2}, CS8, PARENB | PARODD, true, B19200},
    {{300, 5, 'M', 2}, CS5, PARENB | PARODD | CMSPAR, true, B300},
    {{115200, 6, 'S', 1}, CS6, PARENB | CMSPAR, false, B115200},
};

void expect_raw_and_local(const termios& t) {
    // Works with no modem, leaves DTR up at close, handshake is the program's own.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | IXOFF | INPCK | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

std::string name(const plat::LineFormat& f) {
    return std::to_string(f.baud) + " " + std::to_string(f.data_bits) + f.parity +
           std::to_string(f.stop_bits);
}

TEST(DeviceTermios, FormatBecomesRawTermios) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(name(c.format));
        termios t{};
        t.c_cflag = HUPCL | CRTSCTS | CS8 | PARENB;
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_iflag = ICRNL | IXON | INPCK;
        t.c_oflag = OPOST;
        plat::make_device_termios(t, c.format);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.two_stop);
        EXPECT_EQ(cfgetospeed(&t), c.code);
        EXPECT_EQ(cfgetispeed(&t), c.code);
        expect_raw_and_local(t);
    }
}

TEST(DeviceTermios, NearestStandardRateByRatio) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {110, 110}, {109, 110},   {16457, 19200},       {14400, 19200},  {12000, 9600},
        {0, 50},    {7200, 9600}, {100000000, 2000000}, {115200, 115200}};
    for (auto [baud, nearest] : cases) {
        EXPECT_EQ(plat::nearest_rate(baud).baud, nearest) << baud;
    }
}

TEST_F(DeviceLine, FormatReachesTheDevice) {
    // What a pty keeps of it (the pty driver itself forces CS8 without parity).
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(name(c.format));
        line->set_format(c.format);
        const termios t = attributes();
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR));
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.two_stop);
        EXPECT_EQ(cfgetospeed(&t), c.code);
        expect_raw_and_local(t);
    }
}

TEST_F(DeviceLine, RatesOutsideTheStandardListAreSetExactly) {
    // 115200 / 7 and the truncated divisor for 110 baud: what the UART's divisor gives.
    for (uint32_t baud : {16457u, 110u, 12345u}) {
        line->set_format({baud, 8, 'N', 1});
        EXPECT_EQ(plat::device_speed(slave), baud);
    }
    EXPECT_EQ(line->describe().find("nearest"), std::string::npos) << line->describe();
}

TEST_F(DeviceLine, BytesGoBothWaysUntouched) {
    line->set_format({9600, 8, 'N', 1});
    line->set_modem(true, true);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    write_line(*line, all);
    EXPECT_EQ(read_fd(*line, master, all.size()), all);
    ASSERT_TRUE(write_fd(master, all));
    EXPECT_EQ(read_line_bytes(*line, all.size()), all);
}

TEST_F(DeviceLine, WithoutModemLinesTheStatusReadsAsTiedHigh) {
    // A pty has no modem lines; a cable that ties them high is what the program then sees.
    line->service(now_ns());
    EXPECT_TRUE(line->cts());
    EXPECT_TRUE(line->dsr());
    EXPECT_TRUE(line->dcd());
    EXPECT_FALSE(line->ri());
}

// A pty pair of the test's.
struct Pty {
    int master = -1, slave = -1;
    std::string name;
    Pty() {
        char buf[256];
        if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    void close() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
        master = slave = -1;
    }
    ~Pty() { close(); }
};

// The device is reached through a link of the test's under /dev/shm, so that it can go away
// and come back under the same name (a pts number alone may be taken by anyone meanwhile).
TEST(DeviceLineUnplug, DeviceGoingAwayIsDownAndComingBackIsUp) {
    const std::string link = "/dev/shm/pemra-line-test-" + std::to_string(getpid());
    ::unlink(link.c_str());
    auto pty = std::make_unique<Pty>();
    ASSERT_FALSE(pty->name.empty());
    if (::symlink(pty->name.c_str(), link.c_str()) != 0) GTEST_SKIP() << "no /dev/shm here";
    std::string error;
    auto line = plat::open_line(link, error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->up()) << line->describe();

    pty->close(); // hangs the device up and removes it, as unplugging an adapter does
    ::unlink(link.c_str());
    ASSERT_TRUE(wait_for(*line, [&] {
        uint8_t b;
        line->read(&b, 1);
        return !line->up();
    }));
    EXPECT_FALSE(line->cts());
    EXPECT_FALSE(line->dcd());
    write_line(*line, "dropped");
    // Tried again about once a second while it stays missing.
    const int64_t next = line->next_service_ns();
    EXPECT_GT(next, now_ns() + 500 * kMs);
    EXPECT_LT(next, now_ns() + 1500 * kMs);
    ASSERT_TRUE(wait_for(
        *line, [&] { return line->next_service_ns() > next; }, 3000 * kMs));
    EXPECT_FALSE(line->up());
    EXPECT_NE(line->describe().find("No such file"), std::string::npos) << line->describe();

    pty = std::make_unique<Pty>();
    ASSERT_EQ(::symlink(pty->name.c_str(), link.c_str()), 0);
    EXPECT_TRUE(wait_for(
        *line, [&] { return line->up(); }, 3000 * kMs))
        << line->describe();
    ::unlink(link.c_str());
    EXPECT_TRUE(write_fd(pty->master, "back"));
    EXPECT_EQ(read_line_bytes(*line, 4), "back");
}

// One program per device: a device another program holds is refused when the line is opened;
// one the line opened is locked (and in exclusive mode) for as long as the line has it.
TEST(DeviceLineLock, HeldDeviceIsRefusedAndAnOpenOneIsLocked) {
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    std::string error;
    {
        support::LockHolder holder(pty.name);
        ASSERT_TRUE(holder.held());
        EXPECT_FALSE(plat::open_line(pty.name, error));
        EXPECT_EQ(error, pty.name + " is in use by another program");
    }
    auto line = plat::open_line(pty.name, error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->up()) << line->describe();
    EXPECT_EQ(line->state_words(), "");
    EXPECT_TRUE(support::LockHolder::locked_elsewhere(pty.name));
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    line.reset();
    EXPECT_FALSE(support::LockHolder::locked_elsewhere(pty.name));
    // The far end still has the pty open: the exclusive mode went with the line.
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

// A device that comes back held by another program: the line waits for it, saying why, and
// takes it once it is free.
TEST(DeviceLineLock, ADeviceThatComesBackHeldIsWaitedFor) {
    const std::string link = "/dev/shm/pemra-lock-test-" + std::to_string(getpid());
    ::unlink(link.c_str());
    auto pty = std::make_unique<Pty>();
    if (::symlink(pty->name.c_str(), link.c_str()) != 0) GTEST_SKIP() << "no /dev/shm here";
    std::string error;
    auto line = plat::open_line(link, error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->up()) << line->describe();

    pty->close();
    ::unlink(link.c_str());
    ASSERT_TRUE(wait_for(*line, [&] {
        uint8_t b;
        line->read(&b, 1);
        return !line->up();
    }));
    pty = std::make_unique<Pty>();
    auto holder = std::make_unique<support::LockHolder>(pty->name);
    ASSERT_TRUE(holder->held());
    ASSERT_EQ(::symlink(pty->name.c_str(), link.c_str()), 0);
    EXPECT_TRUE(wait_for(
        *line, [&] { return line->state_words() != ""; }, 3000 * kMs))
        << line->describe();
    EXPECT_EQ(line->state_words(), "down, in use by another program, retrying");
    EXPECT_NE(line->describe().find("in use by another program"), std::string::npos)
        << line->describe();
    EXPECT_FALSE(line->up());

    holder.reset();
    EXPECT_TRUE(wait_for(
        *line, [&] { return line->up(); }, 3000 * kMs))
        << line->describe();
    ::unlink(link.c_str());
    EXPECT_EQ(line->state_words(), "");
    EXPECT_TRUE(write_fd(pty->master, "free"));
    EXPECT_EQ(read_line_bytes(*line, 4), "free");
}

TEST(DeviceLineMissing, MissingDeviceIsDownWithTheReason) {
    std::string error;
    auto line = plat::open_line("/dev/pemra-no-such-device", error);
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(line->up());
    EXPECT_FALSE(line->cts());
    EXPECT_NE(line->describe().find("No such file"), std::string::npos) << line->describe();
    line = plat::open_line("/dev/null", error);
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(line->up());
    EXPECT_NE(line->describe().find("not a serial device"), std::string::npos) << line->describe();
}

// A scratch directory of the test's, removed at the end.
class DevicePaths : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    support::TempDir temp{"pemra-device-paths"};
    const std::string dir = temp.path();
};

// A path that exists but is no character device is refused at once, saying what it is; one
// that does not exist yet is a line that waits for it.
TEST_F(DevicePaths, WhatIsNoDeviceIsRefusedNamingWhatItIs) {
    ASSERT_EQ(::mkdir((dir + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(::close(::open((dir + "/file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir + "/dir").c_str(), (dir + "/link-to-dir").c_str()), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/sock", dir.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const struct {
        std::string path;
        const char* what;
    } cases[] = {
        {dir + "/dir", "is a directory, not a serial device"},
        {dir + "/file", "is a regular file, not a serial device"},
        {dir + "/fifo", "is a FIFO, not a serial device"},
        {dir + "/link-to-dir", "is a directory, not a serial device"},
        {dir + "/sock", "is a socket, not a serial device"},
        {dir + "/file/below", "Not a directory"},
        {"/dev/tty", "is the terminal this program runs on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(plat::open_line(c.path, error), nullptr);
        EXPECT_EQ(error.find(c.path), 0u) << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
    }
    ::close(sock);
    std::string error;
    auto line = plat::open_line(dir + "/not-yet", error);
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(line->up());
}

// The terminal a process runs on, under any name, is no line: checked in a child that makes a
// pty of the test's its controlling terminal. Another pty is still a device.
TEST_F(DevicePaths, TheControllingTerminalIsRefusedUnderAnyName) {
    Pty own, other;
    ASSERT_FALSE(own.name.empty());
    ASSERT_FALSE(other.name.empty());
    ASSERT_EQ(::symlink(own.name.c_str(), (dir + "/own").c_str()), 0);
    ASSERT_EQ(::symlink(other.name.c_str(), (dir + "/other").c_str()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe work and the code under test; the exit code is the verdict.
        if (::setsid() < 0 || ::ioctl(own.slave, TIOCSCTTY, 0) != 0) _exit(10);
        const int devnull = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(devnull, fd); // only the controlling terminal is left to give it away
        std::string error;
        if (plat::check_device_path(own.name, error)) _exit(1);
        if (error.find("terminal this program runs on") == std::string::npos) _exit(2);
        if (plat::check_device_path(dir + "/own", error)) _exit(3);
        if (!plat::check_device_path(dir + "/other", error)) _exit(4);
        if (!plat::check_device_path(other.name, error)) _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number " << WEXITSTATUS(status);
}

// A link relative to the working directory, through a second link, as socat's link= or udev's
// by-id names are: the device behind it is opened and carries bytes.
TEST_F(DevicePaths, ADeviceBehindRelativeLinksIsOpened) {
    Pty pty;
    ASSERT_EQ(::symlink(pty.name.c_str(), (dir + "/by-id").c_str()), 0);
    ASSERT_EQ(::symlink("by-id", (dir + "/com2").c_str()), 0);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    std::string error;
    auto line = plat::open_line("./com2", error);
    EXPECT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->up()) << line->describe();
    ASSERT_TRUE(write_fd(pty.master, "via links"));
    EXPECT_EQ(read_line_bytes(*line, 9), "via links");
}

// The device's modes as found go back when the line is closed, and when the program ends
// another way (the exit paths call give_back_all_device_modes).
TEST(DeviceModes, ModesAsFoundAreGivenBack) {
    for (const bool at_exit : {false, true}) {
        SCOPED_TRACE(at_exit ? "at exit" : "line closed");
        Pty pty;
        termios before{};
        ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
        before.c_lflag |= ICANON | ECHO;
        cfsetospeed(&before, B1200);
        cfsetispeed(&before, B1200);
        ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
        std::string error;
        auto line = plat::open_line(pty.name, error);
        ASSERT_TRUE(line) << error;
        line->set_format({19200, 8, 'N', 2});
        termios during{};
        ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
        ASSERT_FALSE(during.c_lflag & ICANON);
        ASSERT_EQ(cfgetospeed(&during), speed_t(B19200));
        if (at_exit) {
            plat::give_back_all_device_modes();
        } else {
            line.reset();
        }
        termios after{};
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(cfgetospeed(&after), speed_t(B1200));
    }
}

} // namespace
