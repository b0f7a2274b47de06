// The other line kinds a COM port is wired to: a TCP peer that speaks telnet, and a pty that
// another program opens, leaves and opens again.
#include <fcntl.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "pemra_fixture.h"

namespace e2e {
namespace {

// Telnet's bytes, by name.
const std::string kIac = "\xff";
const std::string kWill = "\xfb", kWont = "\xfc", kDo = "\xfd", kDont = "\xfe";
const std::string kSb = "\xfa", kSe = "\xf0", kNop = "\xf1", kGa = "\xf9";
const std::string kBinary(1, '\0');
const std::string kEcho = "\x01", kSga = "\x03", kTtype = "\x18", kNaws = "\x1f";
const std::string kNewEnviron = "\x27", kCharset = "\x2a";
const std::string kNul(1, '\0');

std::string cmd(const std::string& verb, const std::string& option) {
    return kIac + verb + option;
}

class TelnetLineTest : public PemraTest {
  protected:
    // Starts the program with COM2 wired to the peer as a telnet line.
    ::testing::AssertionResult start_telnet() {
        if (!peer().listen()) return ::testing::AssertionFailure() << "cannot listen";
        StartOptions o;
        o.wire_com2 = false;
        o.env = {{"PEMRA_COM2", "telnet:127.0.0.1:" + std::to_string(peer().port())}};
        if (auto r = start(o); !r) return r;
        if (auto r = accept_peer(); !r) return r;
        if (auto r = wait_screen_text(1, kGreeting); !r) return r;
        return wait_screen_text(25, kStatusLine);
    }
};

// What the far end sends, with text around it, what the window shows of it and what the
// program answers. The cases run in this order on one connection: an option once agreed is
// not answered again.
struct TelnetCase {
    const char* name;
    std::string sent;   // ends in CR LF, so that each case has a row of its own
    std::string shown;  // that row, trailing blanks removed
    std::string answer; // everything the far end receives for it, in order
};

const TelnetCase kTelnetCases[] = {
    {"WillEcho", "he" + cmd(kWill, kEcho) + "llo\r\n", "hello", cmd(kDo, kEcho)},
    {"WillSuppressGoAhead", "a" + cmd(kWill, kSga) + "b\r\n", "ab", cmd(kDo, kSga)},
    {"WillEchoAgainIsNotAnswered", "c" + cmd(kWill, kEcho) + "d\r\n", "cd", ""},
    {"DoTerminalType", "e" + cmd(kDo, kTtype) + "f\r\n", "ef", cmd(kWill, kTtype)},
    {"TerminalTypeAsked", "g" + kIac + kSb + kTtype + "\x01" + kIac + kSe + "h\r\n", "gh",
     kIac + kSb + kTtype + kNul + "DUMB" + kIac + kSe},
    {"DoWindowSize", "i" + cmd(kDo, kNaws) + "j\r\n", "ij",
     cmd(kWill, kNaws) + kIac + kSb + kNaws + kNul + "\x50" + kNul + "\x17" + kIac + kSe},
    {"DoUnknownOptionRefused", "k" + cmd(kDo, kNewEnviron) + "l\r\n", "kl",
     cmd(kWont, kNewEnviron)},
    {"DoUnknownOptionAgainNotAnswered", "m" + cmd(kDo, kNewEnviron) + "n\r\n", "mn", ""},
    {"WillUnknownOptionRefused", "o" + cmd(kWill, kCharset) + "p\r\n", "op", cmd(kDont, kCharset)},
    // The far end echoes, so this end must not: asked to, it refuses.
    {"DoEchoRefused", "y" + cmd(kDo, kEcho) + "z\r\n", "yz", cmd(kWont, kEcho)},
    {"DontWhatIsOffNotAnswered", "0" + cmd(kDont, kCharset) + "1\r\n", "01", ""},
    {"WontEchoAgreed", "q" + cmd(kWont, kEcho) + "r\r\n", "qr", cmd(kDont, kEcho)},
    {"NopAndGoAheadSwallowed", "s" + kIac + kNop + "t" + kIac + kGa + "u\r\n", "stu", ""},
    {"UnknownSubnegotiationWithDoubledIac",
     "v" + kIac + kSb + "\x05" + kIac + kIac + "\x07" + kIac + kSe + "w\r\n", "vw", ""},
    // A doubled IAC is the data byte 255, which the receive ring takes for "nothing".
    {"DoubledIacIsTheByteTheRingDrops", "one" + kIac + kIac + "two\r\n", "onetwo", ""},
    // Outside a command the command values are data, shown as the PC's glyphs.
    {"CommandBytesAloneAreData", "x\xfb\xfd\xfey\r\n", "x√²■y", ""},
    // CR NUL is a bare CR: back to column 1, the NUL not written.
    {"CrNulIsABareCr", "abcd\r" + kNul + "XY\r\n", "XYcd", ""},
};

TEST_F(TelnetLineTest, NegotiationIsAnsweredAndNeverShownAndTheTextAroundItIsIntact) {
    ASSERT_TRUE(start_telnet());
    EXPECT_EQ(escape_bytes(peer().received()), "") << "the program opens no negotiation";
    int row = 2;
    for (const TelnetCase& c : kTelnetCases) {
        SCOPED_TRACE(c.name);
        peer().clear_received();
        ASSERT_TRUE(peer().send(c.sent));
        ASSERT_TRUE(wait_for([&] { return screen().row_trimmed(row) == c.shown; },
                             "\"" + c.shown + "\" alone in row " + std::to_string(row)));
        // The answer went out when the bytes were decoded, before they were shown.
        if (!c.answer.empty()) {
            ASSERT_TRUE(wait_peer_bytes(c.answer));
        }
        EXPECT_EQ(escape_bytes(peer().received()), escape_bytes(c.answer));
        ++row;
    }
    EXPECT_EQ(screen().row_trimmed(1), kGreeting);
    EXPECT_TRUE(running()) << describe();
}

TEST_F(TelnetLineTest, ACommandSplitAcrossReadsIsStillACommand) {
    ASSERT_TRUE(start_telnet());
    // The first part is on the screen, so the program has read it before the rest is sent.
    ASSERT_TRUE(peer().send("ab" + kIac));
    ASSERT_TRUE(wait_screen_text(2, "ab"));
    ASSERT_TRUE(peer().send(kDo));
    ASSERT_TRUE(peer().send(kTtype + "cd\r\n"));
    ASSERT_TRUE(wait_screen_text(2, "abcd"));
    EXPECT_EQ(screen().row_trimmed(2), "abcd");
    ASSERT_TRUE(wait_peer_bytes(cmd(kWill, kTtype)));
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes(cmd(kWill, kTtype)));
}

TEST_F(TelnetLineTest, TypedCrGoesOutAsCrNulUntilBinaryModeIsAgreed) {
    ASSERT_TRUE(start_telnet());
    keys("a\r");
    ASSERT_TRUE(wait_peer_bytes("a\r" + kNul));
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes("a\r" + kNul));

    // Chinese goes out as its GB2312 bytes, none of which needs doubling.
    peer().clear_received();
    keys("\xe4\xb8\xad"
         "z");
    ASSERT_TRUE(wait_peer_bytes("z"));
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes("\xd6\xd0z"));

    // The far end asks for binary: agreed, and from then on a CR goes out alone.
    peer().clear_received();
    ASSERT_TRUE(peer().send(cmd(kDo, kBinary)));
    ASSERT_TRUE(wait_peer_bytes(cmd(kWill, kBinary)));
    keys("b\r");
    ASSERT_TRUE(wait_peer_bytes(cmd(kWill, kBinary) + "b\r"));
    keys("c");
    ASSERT_TRUE(wait_peer_bytes("c"));
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes(cmd(kWill, kBinary) + "b\rc"));

    // Binary the other way: a received NUL after CR is data now, shown blank in column 1.
    peer().clear_received();
    ASSERT_TRUE(peer().send(cmd(kWill, kBinary)));
    ASSERT_TRUE(wait_peer_bytes(cmd(kDo, kBinary)));
    ASSERT_TRUE(peer().send("abcd\r" + kNul + "XY\r\n"));
    ASSERT_TRUE(wait_screen_text(2, "XYd"));
    EXPECT_EQ(screen().row_trimmed(2), " XYd");
}

TEST_F(TelnetLineTest, ALineThatDropsIsTakenAgainWithEveryOptionOff) {
    ASSERT_TRUE(start_telnet());
    ASSERT_TRUE(peer().send(cmd(kDo, kBinary)));
    ASSERT_TRUE(wait_peer_bytes(cmd(kWill, kBinary)));
    peer().close();
    ASSERT_TRUE(peer().relisten());
    ASSERT_TRUE(accept_peer()) << "the program connects again";
    // A new connection starts without binary mode: CR goes out as CR NUL again, and the
    // request for binary is answered again.
    keys("\r");
    ASSERT_TRUE(wait_peer_bytes("\r" + kNul));
    ASSERT_TRUE(peer().send(cmd(kDo, kBinary)));
    ASSERT_TRUE(wait_peer_bytes(cmd(kWill, kBinary)));
    EXPECT_EQ(escape_bytes(peer().received()), escape_bytes("\r" + kNul + cmd(kWill, kBinary)));
    EXPECT_TRUE(running()) << describe();
}

// The other program at the pty's far end: the test itself, opening the link the program made.
class PtyLineTest : public PemraTest {
  protected:
    void TearDown() override {
        close_far_end();
        if (watch_ >= 0) ::close(watch_);
        PemraTest::TearDown();
    }

    std::string link() const { return work_dir() + "/com2"; }

    ::testing::AssertionResult start_pty() {
        StartOptions o;
        o.wire_com2 = false;
        o.env = {{"PEMRA_COM2", "pty:" + link()}};
        if (auto r = start(o); !r) return r;
        if (auto r = wait_screen_text(1, kGreeting); !r) return r;
        return wait_screen_text(25, kStatusLine);
    }

    ::testing::AssertionResult open_far_end() {
        far_ = ::open(link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (far_ < 0)
            return ::testing::AssertionFailure()
                   << "cannot open " << link() << ": " << std::strerror(errno);
        return ::testing::AssertionSuccess();
    }
    void close_far_end() {
        if (far_ >= 0) ::close(far_);
        far_ = -1;
    }
    bool far_write(const std::string& bytes) {
        return ::write(far_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    // What the far end has read so far.
    const std::string& far_read() {
        char buf[256];
        for (ssize_t n; far_ >= 0 && (n = ::read(far_, buf, sizeof buf)) > 0;)
            far_received_.append(buf, size_t(n));
        return far_received_;
    }
    ::testing::AssertionResult wait_far_bytes(const std::string& expected) {
        return wait_for([&] { return far_read().find(expected) != std::string::npos; },
                        "\"" + escape_bytes(expected) + "\" at the pty's far end; it has \"" +
                            escape_bytes(far_received_) + "\"");
    }

    // Opens of the pty's slave by anyone, counted from watch_opens() on.
    void watch_opens() {
        char slave[PATH_MAX] = {};
        ASSERT_GT(::readlink(link().c_str(), slave, sizeof slave - 1), 0);
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        ASSERT_GE(inotify_add_watch(watch_, slave, IN_OPEN), 0) << slave;
    }
    int opens() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(watch_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->mask & IN_OPEN) ++opens_;
                p += sizeof(inotify_event) + e->len;
            }
        return opens_;
    }

    int far_ = -1;
    std::string far_received_;
    int watch_ = -1;
    int opens_ = 0;
};

TEST_F(PtyLineTest, BytesGoBothWaysUnchanged) {
    ASSERT_TRUE(start_pty());
    ASSERT_TRUE(open_far_end());
    ASSERT_TRUE(far_write("hello\tthere\r\n\x01\xb0z\r\n"));
    ASSERT_TRUE(wait_screen_text(3, "z"));
    EXPECT_EQ(screen().row_trimmed(2), "hello   there");
    EXPECT_EQ(screen().row_trimmed(3), "☺░z");
    // Raw both ways: CR stays CR, nothing echoed back to the far end.
    keys("ab\r\x7f"
         "c");
    ASSERT_TRUE(wait_far_bytes("c"));
    EXPECT_EQ(escape_bytes(far_read()), escape_bytes("ab\r\bc"));
    EXPECT_EQ(screen().row_trimmed(4), "") << "typed keys are not echoed\n" << describe();
}

TEST_F(PtyLineTest, TheFarEndLeavesAndAnotherOpensTheLinkAgain) {
    ASSERT_TRUE(start_pty());
    ASSERT_TRUE(open_far_end());
    ASSERT_TRUE(far_write("first\r\n"));
    ASSERT_TRUE(wait_screen_text(2, "first"));
    keys("a");
    ASSERT_TRUE(wait_far_bytes("a"));
    // The first program leaves the pty in modes of its own choosing.
    struct termios t {};
    ASSERT_EQ(tcgetattr(far_, &t), 0);
    t.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(far_, TCSANOW, &t), 0);

    ASSERT_NO_FATAL_FAILURE(watch_opens());
    close_far_end();
    // Seeing its far end gone, the program opens the slave to make it ready for the next one.
    ASSERT_TRUE(wait_for([&] { return opens() >= 1; }, "the program to take the line down"));
    // With nobody at the far end each byte sent waits for CTS in vain and is dropped: a key,
    // then what ESC sends before it draws the client screen. Once that screen is up, nothing
    // is left that the next program could be handed.
    keys("x");
    esc();
    ASSERT_TRUE(wait_screen_text(25, kKeyHelp));
    EXPECT_TRUE(running()) << describe();

    far_received_.clear();
    ASSERT_TRUE(open_far_end());
    ASSERT_EQ(tcgetattr(far_, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u) << "the next program finds the pty raw";
    // What it writes is shown, in the communication window, once the program has taken the
    // line up again; what is typed reaches it, and nothing from before.
    ASSERT_TRUE(far_write("second\r\n"));
    ASSERT_TRUE(wait_screen_text(3, "second"));
    EXPECT_EQ(cell(43, 3).text, "s");
    keys("y");
    ASSERT_TRUE(wait_far_bytes("y"));
    EXPECT_EQ(escape_bytes(far_read()), "y");
}

} // namespace
} // namespace e2e
