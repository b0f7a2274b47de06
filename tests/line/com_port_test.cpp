// The COM port option through the telnet codec, as a terminal server meets it: asked for on a
// new connection, the UART's settings sent once agreed and then only on change, all again on
// the next connection, nothing after a refusal; the server's notifications and replies read.
#include "line/com_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/telnet.h"

namespace {

using plat::ComPortControl;
using plat::LineFormat;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t COM = 44;

// Builds one subnegotiation of the option, with a value byte of 255 doubled so that it is not
// taken for a command. sub(1, {0, 0, 0, 0xFF}) gives 255 250 44 1 0 0 0 255 255 255 240: the
// doubled byte, then IAC SE.
Bytes sub(uint8_t code, Bytes value) {
    Bytes b = {IAC, SB, COM, code};
    for (uint8_t v : value) {
        b.push_back(v);
        if (v == IAC) b.push_back(IAC);
    }
    b.push_back(IAC);
    b.push_back(SE);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What the client sends first once the option is agreed, ahead of the port's settings.
const Bytes kMasks = cat({sub(11, {0xFF}), sub(10, {0x1E}), sub(5, {1})});

// Joins the codec and the port control with no socket between them: the server's bytes go in
// through the codec, and what the client would send is collected in a vector that the test
// compares.
class ComPort : public ::testing::Test {
  protected:
    void SetUp() override {
        codec.set_com_port(&com);
        com.set_events([&](std::string_view w) { events.emplace_back(w); });
    }
    // The server's bytes in; what the client answers, and the data.
    Bytes server(const Bytes& in, Bytes* data = nullptr) {
        // The decoded data is never longer than the wire bytes, so a buffer of the input's size is
        // enough. Only the first n bytes of it are data.
        Bytes reply, out(in.size());
        const size_t n = codec.receive(in.data(), in.size(), out.data(), reply);
        if (data) data->assign(out.begin(), out.begin() + std::ptrdiff_t(n));
        return reply;
    }
    // Plays a new connection. The codec is reset, but com is the same object, so the settings and
    // an earlier refusal carry over.
    Bytes start() {
        Bytes wire;
        codec.reset();
        com.start(wire);
        return wire;
    }
    Bytes format(const LineFormat& f) {
        Bytes wire;
        com.set_format(f, wire);
        return wire;
    }
    Bytes modem(bool dtr, bool rts) {
        Bytes wire;
        com.set_modem(dtr, rts, wire);
        return wire;
    }
    Bytes brk(bool on) {
        Bytes wire;
        com.set_break(on, wire);
        return wire;
    }

    plat::TelnetCodec codec;
    ComPortControl com;
    std::vector<std::string> events;
};

TEST_F(ComPort, SettingsGoOutOnceAgreedThenOnlyOnChangeAndAllAgainOnTheNextConnection) {
    EXPECT_EQ(start(), (Bytes{IAC, WILL, COM}));
    // Programmed before the server agreed: kept for then.
    EXPECT_EQ(format({2400, 7, 'E', 2}), Bytes{});
    EXPECT_EQ(modem(true, false), Bytes{});
    // The speed goes as four bytes, high byte first: 2400 is 0x0960. Then come 7 data bits, 3 for
    // even parity and 2 stop bits, and last the modem lines under code 5, with 8 for DTR on and 12
    // for RTS off.
    const Bytes all = cat({kMasks, sub(1, {0, 0, 0x09, 0x60}), sub(2, {7}), sub(3, {3}),
                           sub(4, {2}), sub(5, {8}), sub(5, {12})});
    EXPECT_EQ(server({IAC, DO, COM}), all);
    EXPECT_TRUE(com.agreed());
    // A repeated DO gets no answer; replying to it could keep both sides answering each other.
    EXPECT_EQ(server({IAC, DO, COM}), Bytes{}) << "agreed once";

    // Each row starts from the format the row before it left, so the order matters and only the
    // differences are expected. With 5 data bits, two stop bits are sent as 3, meaning 1.5; the
    // next row keeps both and sends just the speed.
    const struct {
        const char* name;
        LineFormat f;
        Bytes out;
    } changes[] = {
        {"the same again", {2400, 7, 'E', 2}, {}},
        {"speed", {9600, 7, 'E', 2}, sub(1, {0, 0, 0x25, 0x80})},
        {"data bits", {9600, 8, 'E', 2}, sub(2, {8})},
        {"parity odd", {9600, 8, 'O', 2}, sub(3, {2})},
        {"parity none", {9600, 8, 'N', 2}, sub(3, {1})},
        {"mark", {9600, 8, 'M', 2}, sub(3, {4})},
        {"space", {9600, 8, 'S', 2}, sub(3, {5})},
        {"stop bits", {9600, 8, 'S', 1}, sub(4, {1})},
        {"five bits: 1.5 stop bits", {9600, 5, 'S', 2}, cat({sub(2, {5}), sub(4, {3})})},
        // 115200 / 451: a byte of 255 in the value is doubled.
        {"a speed with an IAC byte", {255, 5, 'S', 2}, sub(1, {0, 0, 0, 0xFF})},
        {"everything",
         {115200, 8, 'N', 1},
         cat({sub(1, {0, 1, 0xC2, 0}), sub(2, {8}), sub(3, {1}), sub(4, {1})})},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format(c.f), c.out);
    }
    EXPECT_EQ(modem(true, false), Bytes{});
    // Only DTR drops here, so only its code 9 goes out; RTS was already off. The next call raises
    // RTS alone, which is 11.
    EXPECT_EQ(modem(false, false), sub(5, {9}));
    EXPECT_EQ(modem(false, true), sub(5, {11}));
    EXPECT_EQ(brk(false), Bytes{}) << "no break to end";
    EXPECT_EQ(brk(true), sub(5, {5}));
    EXPECT_EQ(brk(true), Bytes{});
    EXPECT_EQ(brk(false), sub(5, {6}));

    // The line came back: asked again, and once agreed every setting again.
    EXPECT_EQ(start(), (Bytes{IAC, WILL, COM}));
    EXPECT_FALSE(com.agreed());
    // The settings sent are the latest ones, 115200 8N1 with DTR off and RTS on, not those of the
    // first connection. The break has ended, so nothing is sent for it.
    EXPECT_EQ(server({IAC, DO, COM}), cat({kMasks, sub(1, {0, 1, 0xC2, 0}), sub(2, {8}),
                                           sub(3, {1}), sub(4, {1}), sub(5, {9}), sub(5, {11})}));
    EXPECT_EQ(events, (std::vector<std::string>{"rfc2217 agreed", "rfc2217 agreed"}));
}

TEST_F(ComPort, ARefusalLeavesPlainTelnetAndIsNotAskedAgain) {
    start();
    format({9600, 8, 'N', 1});
    EXPECT_EQ(server({IAC, DONT, COM}), Bytes{});
    EXPECT_TRUE(com.refused());
    // After a refusal a new format puts nothing on the wire.
    EXPECT_EQ(format({2400, 8, 'N', 1}), Bytes{});
    Bytes data;
    // The repeated DONT is taken out from the middle of the data without a reply, and the bytes on
    // both sides of it arrive.
    EXPECT_EQ(server({'o', 'k', IAC, DONT, COM, '!'}, &data), Bytes{});
    EXPECT_EQ(data, (Bytes{'o', 'k', '!'}));
    EXPECT_EQ(start(), Bytes{}) << "a refusing server is not asked on every reconnection";
    EXPECT_TRUE(com.cts() && com.dsr() && com.dcd()) << "a plain telnet line's modem lines";
    EXPECT_FALSE(com.ri());
    EXPECT_EQ(events, (std::vector<std::string>{"rfc2217 refused"}));
}

TEST_F(ComPort, TheServersNotificationsAndRepliesAreRead) {
    start();
    server({IAC, DO, COM});
    // Before any notification the port's lines read as a plain telnet line's.
    EXPECT_TRUE(com.cts() && com.dsr() && com.dcd());
    // The rows build on each other: a line-error row leaves the modem lines as they were. In code
    // 107 the high four bits are the levels and the low four the changes, so 0x91 is DCD (0x80)
    // and CTS (0x10) up with CTS changed (0x01). In code 106 only the bits of 0x1E count: 0x6F
    // leaves 0x0E. A pause by 108 makes CTS read low until 109, though the server's own CTS is up.
    const struct {
        const char* name;
        Bytes in;
        bool cts, dsr, ri, dcd;
        uint8_t changes, errors;
    } cases[] = {
        {"all low, never changing: no modem lines, read as tied high", sub(107, {0x00}), true, true,
         false, true, 0, 0},
        {"CTS and DCD up, CTS changed", sub(107, {0x91}), true, false, false, true, 0x01, 0},
        {"a ring ended, with IAC doubling", sub(107, {0xFF}), true, true, true, true, 0x0F, 0},
        {"all down", sub(107, {0x0B}), false, false, false, false, 0x0B, 0},
        {"break", sub(106, {0x10}), false, false, false, false, 0, 0x10},
        {"framing, parity, overrun; data ready and THRE ignored", sub(106, {0x6F}), false, false,
         false, false, 0, 0x0E},
        {"DSR back", sub(107, {0x22}), false, true, false, false, 0x02, 0},
        {"CTS back, then the server pauses the data", cat({sub(107, {0x10}), sub(108, {})}), false,
         false, false, false, 0, 0},
        {"and resumes", sub(109, {}), true, false, false, false, 0, 0},
        {"a short notification is nothing", sub(107, {}), true, false, false, false, 0, 0},
        {"once seen, all low is all low", sub(107, {0x00}), false, false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        // Data on both sides shows that the notification is removed whole and that decoding goes
        // on after it.
        EXPECT_EQ(server(cat({{'a'}, c.in, {'b'}}), &data), Bytes{});
        EXPECT_EQ(data, (Bytes{'a', 'b'})) << "notifications are no data";
        EXPECT_EQ(com.cts(), c.cts);
        EXPECT_EQ(com.dsr(), c.dsr);
        EXPECT_EQ(com.ri(), c.ri);
        EXPECT_EQ(com.dcd(), c.dcd);
        // Taking the changes clears them, and the errors likewise, so a row sees just what its own
        // bytes brought.
        EXPECT_EQ(com.take_modem_changes(), c.changes);
        EXPECT_EQ(com.take_line_errors(), c.errors);
        EXPECT_EQ(com.take_modem_changes(), 0) << "taken once";
    }
    // The server's replies use the client's codes plus 100, so 101 to 104 are speed, data bits,
    // parity and stop bits. Four of them in one read are all taken in.
    server(cat({sub(101, {0, 0, 0x09, 0x60}), sub(102, {7}), sub(103, {3}), sub(104, {2})}));
    EXPECT_EQ(com.confirmed().baud, 2400u);
    EXPECT_EQ(com.confirmed().data_bits, 7);
    EXPECT_EQ(com.confirmed().parity, 'E');
    EXPECT_EQ(com.confirmed().stop_bits, 2);
    // A new connection knows nothing of the port yet.
    start();
    // A speed of 0 means that the server has confirmed none yet.
    EXPECT_EQ(com.confirmed().baud, 0u);
    EXPECT_TRUE(com.cts() && com.dsr() && com.dcd());
}

TEST_F(ComPort, TheServerOfferingTheOptionItselfIsRefused) {
    start();
    // The client is the side that offers this option, so the same offer from the server is turned
    // down.
    EXPECT_EQ(server({IAC, WILL, COM}), (Bytes{IAC, DONT, COM}));
    EXPECT_EQ(server({IAC, WONT, COM}), Bytes{});
    // The client's own offer is still unanswered: the server's WILL and WONT concern the other
    // direction and settle nothing here.
    EXPECT_FALSE(com.agreed());
    EXPECT_FALSE(com.refused());
}

} // namespace
