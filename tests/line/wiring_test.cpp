// Wiring texts: what each accepted form becomes, and how bad ones are refused.
#include "line/wiring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "line/line.h"

namespace {

using plat::Wiring;
using Kind = plat::Wiring::Kind;

// An accepted text and the fields it must turn into. Fields that a form does not use are expected
// at their defaults: empty strings, port 0 and speed 1.
struct Good {
    const char* text;
    Kind kind;
    const char* host;
    uint16_t port;
    // One field serves several kinds: the device or pty path, the modem's book file, or the file
    // to replay.
    const char* path;
    // Kept as the text after listen=, address and brackets included, whereas host loses its
    // brackets. This field and speed come last with defaults, so that most rows can end at the
    // path.
    const char* listen = "";
    double speed = 1;
};

// The scheme is matched in any case, but what follows keeps its own: "TCP:Host-1.example_x.:23"
// gives the host "Host-1.example_x.". Leading zeros in a port are harmless, so 00080 is 80. A
// comma may belong to a file name: "replay:/tmp/a,b.cap,speed=2" splits only before speed=,
// leaving "/tmp/a,b.cap".
const Good kGood[] = {
    {"tcp:localhost:5000", Kind::Tcp, "localhost", 5000, ""},
    {"tcp:127.0.0.1:1", Kind::Tcp, "127.0.0.1", 1, ""},
    {"tcp:example.org:65535", Kind::Tcp, "example.org", 65535, ""},
    {"TCP:Host-1.example_x.:23", Kind::Tcp, "Host-1.example_x.", 23, ""},
    {"tcp:[::1]:5000", Kind::Tcp, "::1", 5000, ""},
    {"tcp:[fe80::1%eth0]:80", Kind::Tcp, "fe80::1%eth0", 80, ""},
    {"tcp:[::ffff:192.0.2.1]:7", Kind::Tcp, "::ffff:192.0.2.1", 7, ""},
    {"tcp:host:00080", Kind::Tcp, "host", 80, ""},
    {"telnet:bbs.example.net:23", Kind::Telnet, "bbs.example.net", 23, ""},
    {"telnet:[2001:db8::2]:2323", Kind::Telnet, "2001:db8::2", 2323, ""},
    {"rfc2217:ts.example.net:2001", Kind::Rfc2217, "ts.example.net", 2001, ""},
    {"RFC2217:[::1]:3000", Kind::Rfc2217, "::1", 3000, ""},
    {"/dev/ttyUSB0", Kind::Device, "", 0, "/dev/ttyUSB0"},
    {"/dev/serial/by-id/usb-x_y-if00-port0", Kind::Device, "", 0,
     "/dev/serial/by-id/usb-x_y-if00-port0"},
    {"/dev/pts/7", Kind::Device, "", 0, "/dev/pts/7"},
    // Any path names a device; what it is, is looked at when it is opened.
    {"/tmp/pemra-ttyV0", Kind::Device, "", 0, "/tmp/pemra-ttyV0"},
    {"./ttyV1", Kind::Device, "", 0, "./ttyV1"},
    {"../links/com2", Kind::Device, "", 0, "../links/com2"},
    {"/dev/../etc/passwd", Kind::Device, "", 0, "/dev/../etc/passwd"},
    {"pty:/tmp/pemra-com1", Kind::Pty, "", 0, "/tmp/pemra-com1"},
    {"pty:com2", Kind::Pty, "", 0, "com2"},
    {"modem", Kind::Modem, "", 0, ""},
    {"Modem", Kind::Modem, "", 0, ""},
    {"modem:listen=2323", Kind::Modem, "", 0, "", "2323"},
    {"modem:book=phones.txt", Kind::Modem, "", 0, "phones.txt"},
    {"modem:listen=[::1]:23,book=/a,b", Kind::Modem, "", 0, "/a,b", "[::1]:23"},
    {"modem:listen=0.0.0.0:2323,book=x", Kind::Modem, "", 0, "x", "0.0.0.0:2323"},
    {"replay:game.cap", Kind::Replay, "", 0, "game.cap"},
    {"replay:/tmp/a,b.cap,speed=2", Kind::Replay, "", 0, "/tmp/a,b.cap", "", 2},
    {"REPLAY:x,speed=0", Kind::Replay, "", 0, "x", "", 0},
    {"replay:x,speed=0.5", Kind::Replay, "", 0, "x", "", 0.5},
    {"replay:x,speed=1000000", Kind::Replay, "", 0, "x", "", 1e6},
};

TEST(Wiring, AcceptedFormsAreTakenApart) {
    for (const Good& g : kGood) {
        SCOPED_TRACE(g.text);
        // Starts out filled, so that the check below shows that success clears an old message.
        std::string error = "stale";
        const auto w = plat::parse_wiring(g.text, error);
        // ASSERT rather than EXPECT, because the checks below look into w, which would be empty;
        // the rows after a refused one are then not tried.
        ASSERT_TRUE(w.has_value()) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(w->kind, g.kind);
        EXPECT_EQ(w->host, g.host);
        EXPECT_EQ(w->port, g.port);
        EXPECT_EQ(w->path, g.path);
        EXPECT_EQ(w->listen, g.listen);
        // Exact comparison works because 0, 0.5, 1, 2 and 1e6 all have exact binary values.
        EXPECT_EQ(w->speed, g.speed);
    }
}

struct Bad {
    // A std::string and not a plain pointer, because one row holds a NUL byte in its middle and
    // gives its length, 12, explicitly; a C string would end at "tcp:ho".
    std::string text;
    const char* reason; // must appear in the message
};

// Several rows break more than one rule and so fix which reason is reported. The host of 300
// letters is also a label over 63, but the message must speak of 253; the 5000 letters match no
// form, but the message must speak of the length. Others sit just past a limit: a label of 64,
// port 65536, speed 1000001.
const Bad kBad[] = {
    {"", "empty wiring"},
    {"serial:/dev/ttyS0", "unknown wiring"},
    {"COM1", "unknown wiring"},
    {"ttyUSB0", "unknown wiring"},
    {".", "unknown wiring"},
    {"..", "unknown wiring"},
    {"~/ttyUSB0", "unknown wiring"},
    {"tcp:", "missing HOST:PORT"},
    {"tcp:localhost", "missing :PORT"},
    {"tcp:localhost:", "missing port"},
    {"tcp::5000", "empty host"},
    {"tcp:host:0", "not a number from 1 to 65535"},
    {"tcp:host:65536", "not a number from 1 to 65535"},
    {"tcp:host:123456", "not a number from 1 to 65535"},
    {"tcp:host:99999999999999999999", "not a number from 1 to 65535"},
    {"tcp:host:-1", "not a number from 1 to 65535"},
    {"tcp:host:+80", "not a number from 1 to 65535"},
    {"tcp:host:80x", "not a number from 1 to 65535"},
    {"tcp:host: 80", "not a number from 1 to 65535"},
    {"tcp:ho st:80", "not allowed in a host name"},
    {"tcp:a..b:80", "empty label"},
    {"tcp:.a:80", "empty label"},
    {"tcp:h\xC3\xA9te:80", "not allowed in a host name"},
    {"tcp:" + std::string(64, 'a') + ":80", "label longer than 63"},
    {"tcp:" + std::string(300, 'a') + ":80", "longer than 253"},
    {"tcp:::1:80", "in brackets"},
    {"tcp:[::1:80", "without ']'"},
    {"tcp:[::1]80", "missing :PORT after ']'"},
    {"tcp:[]:80", "not an IPv6 address"},
    {"tcp:[example.org]:80", "not an IPv6 address"},
    {"tcp:[::1%]:80", "bad zone"},
    {"telnet:host", "missing :PORT"},
    {"rfc2217:host", "missing :PORT"},
    {"rfc2217:", "missing HOST:PORT"},
    {"/dev/", "ends in '/'"},
    {"/dev/ttyS0/", "ends in '/'"},
    {"./", "ends in '/'"},
    {"pty:", "missing PATH"},
    {"modems", "unknown wiring"},
    {"modem:", "nothing after modem:"},
    {"modem:listen=", "missing PORT after listen="},
    {"modem:listen=0", "listen=port \"0\" is not a number from 1 to 65535"},
    {"modem:listen=99999", "not a number from 1 to 65535"},
    {"modem:listen=:23", "empty address before the port"},
    {"modem:listen=::1:23", "must be written in brackets"},
    {"modem:listen=::1]:23", "must be written in brackets"},
    {"modem:listen=[]:23", "must be written in brackets"},
    {"modem:listen=1,", "nothing after ','"},
    {"modem:listen=1,listen=2", "listen= given twice"},
    {"modem:book=", "missing FILE after book="},
    {"modem:speed=9600", "a modem option is listen=PORT or book=FILE"},
    {"pty:/tmp/dir/", "ends in '/'"},
    {"tcp:host:80\n", "control character"},
    {std::string("tcp:ho\0st:80", 12), "control character"},
    {std::string(5000, 'x'), "longer than 1024 bytes"},
    {"replay:", "missing FILE"},
    {"replay:,speed=2", "missing FILE"},
    {"replay:x,speed=", "not a number from 0 to 1000000"},
    {"replay:x,speed=-1", "not a number from 0 to 1000000"},
    {"replay:x,speed=1.2.3", "not a number from 0 to 1000000"},
    {"replay:x,speed=2x", "not a number from 0 to 1000000"},
    {"replay:x,speed=1000001", "not a number from 0 to 1000000"},
    {"replay:x,speed=1e3", "not a number from 0 to 1000000"},
};

TEST(Wiring, BadTextsAreRefusedWithTheReasonAndTheAcceptedForms) {
    for (const Bad& b : kBad) {
        // Quoted here too, since some texts hold control characters and one is 5000 bytes long.
        SCOPED_TRACE(plat::quoted(b.text));
        std::string error;
        EXPECT_FALSE(plat::parse_wiring(b.text, error).has_value());
        EXPECT_NE(error.find(b.reason), std::string::npos) << error;
        // Each refusal, whatever its reason, also has to list the accepted forms word for word.
        EXPECT_NE(error.find(plat::kWiringForms), std::string::npos) << error;
        // The message names the text, shortened and with nothing unprintable in it.
        EXPECT_NE(error.find(plat::quoted(b.text)), std::string::npos) << error;
        // The bound covers the reason, the forms and the quoted text together, so the 5000-byte
        // row passes only if its text is cut.
        EXPECT_LT(error.size(), 400u);
        // Printable ASCII only: the two bytes C3 A9 in one host name, for example, must show up as
        // escapes.
        for (unsigned char c : error)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << error;

        // Opening a line with the same text must fail with the very same message, so a caller that
        // skips parse_wiring() loses nothing of the explanation.
        std::string open_error;
        EXPECT_EQ(plat::open_line(b.text, open_error), nullptr);
        EXPECT_EQ(open_error, error);
    }
}

// The README lists the forms as the program does, so that a new form shows there too.
TEST(Wiring, TheReadmeQuotesTheForms) {
    // PEMRA_SOURCE_DIR must name the directory that holds README.md; the file is read when the
    // test runs.
    std::ifstream readme(std::string(PEMRA_SOURCE_DIR) + "/README.md");
    // The extra parentheses around the first iterator are needed: without them this would declare
    // a function named text.
    const std::string text((std::istreambuf_iterator<char>(readme)),
                           std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty text, so this catches a wrong directory before
    // the search below gives a misleading failure.
    ASSERT_FALSE(text.empty());
    // The forms must stand between backquotes exactly as in the constant; a line break or changed
    // space inside them fails the test.
    EXPECT_NE(text.find("`" + std::string(plat::kWiringForms) + "`"), std::string::npos)
        << "README.md should quote: " << plat::kWiringForms;
}

TEST(Wiring, QuotedEscapesAndShortens) {
    // A quote and a backslash each get a backslash in front, and the whole is wrapped in quotes.
    EXPECT_EQ(plat::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // Other unprintable bytes become \x and two upper-case hex digits.
    EXPECT_EQ(plat::quoted(std::string("\x01\xFF", 2)), "\"\\x01\\xFF\"");
    // Of 100 letters the first 60 stay, followed by three dots inside the closing quote, which
    // makes 65 characters in all.
    EXPECT_EQ(plat::quoted(std::string(100, 'z')), "\"" + std::string(60, 'z') + "...\"");
}

} // namespace
