// The telnet codec: data with IAC doubled, negotiation answered once and kept out of the data,
// subnegotiation and other commands swallowed, whatever the split of the received bytes.
#include "line/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plat::TelnetCodec;
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                  NOP = 241, GA = 249, DM = 242;
constexpr uint8_t BINARY = 0, ECHO = 1, SGA = 3, STATUS = 5, TTYPE = 24, NAWS = 31, LINEMODE = 34;

using Bytes = std::vector<uint8_t>;

// What one run of the codec produced, gathered over all pieces: the bytes left for the program,
// and the bytes owed to the far end.
struct Result {
    Bytes data;
    Bytes reply;
};

// Feeds the bytes in pieces of `chunk` bytes (0: all at once).
Result feed(TelnetCodec& codec, const Bytes& in, size_t chunk = 0) {
    Result r;
    // With chunk 0 the step is the whole input, or 1 when that is empty too, so the step is never
    // 0.
    if (chunk == 0) chunk = in.size() ? in.size() : 1;
    for (size_t at = 0; at < in.size(); at += chunk) {
        // The last piece may be short: 8 bytes in pieces of 3 are fed as 3, 3 and 2.
        const size_t n = std::min(chunk, in.size() - at);
        // The output has room for n bytes and no more, so one call may not deliver more data than
        // it was given.
        std::vector<uint8_t> out(n);
        // The same r.reply goes into each call, so the answers to all pieces line up in it. The
        // codec itself has to remember a command that was cut at the end of a piece.
        const size_t got = codec.receive(in.data() + at, n, out.data(), r.reply);
        EXPECT_LE(got, n);
        r.data.insert(r.data.end(), out.begin(), out.begin() + std::ptrdiff_t(got));
    }
    return r;
}

// Encodes data with the codec as it stands: whether a CR gains a NUL depends on what was
// negotiated on the same codec through feed() before.
Bytes sent(TelnetCodec& codec, const Bytes& data) {
    Bytes wire;
    codec.send(data.data(), data.size(), wire);
    return wire;
}

TEST(Telnet, DoubledIacIsOneDataByteBothWays) {
    TelnetCodec c;
    // Eight bytes come in and five go out: each pair of IACs shrinks to a single 0xFF, and the run
    // of four counts as two pairs.
    EXPECT_EQ(feed(c, {'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}).data,
              (Bytes{'a', 0xFF, 'b', 0xFF, 0xFF}));
    EXPECT_EQ(sent(c, {0xFF, 'x', 0xFF, 0xFF}), (Bytes{IAC, IAC, 'x', IAC, IAC, IAC, IAC}));
}

// Each case: what the server sends, what we answer, the data that must come through.
struct Exchange {
    const char* name;
    Bytes in;
    Bytes reply;
    Bytes data;
};

// Rows with repeated requests rest on the codec's memory. In the row about turning off, the first
// WONT ECHO and DONT SGA find both options off and get nothing, WILL ECHO gets DO, the next WONT
// gets DONT, and the last WONT is silent again.
const Exchange kExchanges[] = {
    {"echo and suppress-go-ahead from the server are accepted",
     {IAC, WILL, ECHO, 'h', IAC, WILL, SGA, 'i'},
     {IAC, DO, ECHO, IAC, DO, SGA},
     {'h', 'i'}},
    {"we suppress go-ahead when asked, and refuse to echo",
     {IAC, DO, SGA, IAC, DO, ECHO},
     {IAC, WILL, SGA, IAC, WONT, ECHO},
     {}},
    {"unknown options are refused both ways",
     {IAC, WILL, STATUS, IAC, DO, LINEMODE, IAC, DO, 200},
     {IAC, DONT, STATUS, IAC, WONT, LINEMODE, IAC, WONT, 200},
     {}},
    {"a request for the state already in force gets no answer",
     {IAC, WILL, ECHO, IAC, WILL, ECHO, IAC, DO, SGA, IAC, DO, SGA},
     {IAC, DO, ECHO, IAC, WILL, SGA},
     {}},
    {"a refused option asked again is not answered again",
     {IAC, WILL, STATUS, IAC, WILL, STATUS, IAC, DO, LINEMODE, IAC, DO, LINEMODE},
     {IAC, DONT, STATUS, IAC, WONT, LINEMODE},
     {}},
    {"turning off what is off gets no answer; turning off what is on is acknowledged",
     {IAC, WONT, ECHO, IAC, DONT, SGA, IAC, WILL, ECHO, IAC, WONT, ECHO, IAC, WONT, ECHO},
     {IAC, DO, ECHO, IAC, DONT, ECHO},
     {}},
    {"window size is told at once, 80 by 23 (the last row stays empty)",
     {IAC, DO, NAWS},
     {IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 23, IAC, SE},
     {}},
    {"terminal type is sent when asked for",
     {IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE},
     {IAC, WILL, TTYPE, IAC, SB, TTYPE, 0, 'D', 'U', 'M', 'B', IAC, SE},
     {}},
    {"terminal type is not sent before the option was agreed",
     {IAC, SB, TTYPE, 1, IAC, SE, 'x'},
     {},
     {'x'}},
    {"subnegotiation of any length is swallowed, IAC IAC inside included",
     {'<', IAC, SB, 99, 1,  2,  IAC, IAC, 3,  4,  5,  6,  7,  8,  9,  10, 11,  12, 13, 14,
      15,  16,  17, 18, 19, 20, 21,  22,  23, 24, 25, 26, 27, 28, 29, 30, 31,  32, 33, 34,
      35,  36,  37, 38, 39, 40, 41,  42,  43, 44, 45, 46, 47, 48, 49, 50, 51,  52, 53, 54,
      55,  56,  57, 58, 59, 60, 61,  62,  63, 64, 65, 66, 67, 68, 69, 70, IAC, SE, '>'},
     {},
     {'<', '>'}},
    {"a subnegotiation cut short by a command ends there",
     {IAC, SB, 99, 1, IAC, WILL, ECHO, 'z'},
     {IAC, DO, ECHO},
     {'z'}},
    {"other commands are swallowed",
     {'a', IAC, NOP, 'b', IAC, GA, 'c', IAC, DM, IAC, SE, IAC, 246, 'd'},
     {},
     {'a', 'b', 'c', 'd'}},
    {"CR NUL is a bare CR; CR LF and CR with text stay",
     {'a', '\r', 0, 'b', '\r', '\n', 'c', '\r', 'd', 0},
     {},
     {'a', '\r', 'b', '\r', '\n', 'c', '\r', 'd', 0}},
    {"in binary mode a NUL after CR is data",
     {IAC, WILL, BINARY, '\r', 0},
     {IAC, DO, BINARY},
     {'\r', 0}},
};

TEST(Telnet, NegotiationIsAnsweredAndNeverReachesTheData) {
    for (const Exchange& e : kExchanges) {
        // The same answers and data whichever way the bytes are split across reads.
        for (size_t chunk : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5)}) {
            SCOPED_TRACE(std::string(e.name) + ", pieces of " + std::to_string(chunk));
            // A new codec for each split: one that had already agreed to ECHO would leave the same
            // WILL ECHO unanswered the second time.
            TelnetCodec c;
            const Result r = feed(c, e.in, chunk);
            EXPECT_EQ(r.reply, e.reply);
            EXPECT_EQ(r.data, e.data);
        }
    }
}

TEST(Telnet, CrIsSentAsCrNulUntilBinaryIsAgreed) {
    TelnetCodec c;
    EXPECT_EQ(sent(c, {'o', 'k', '\r'}), (Bytes{'o', 'k', '\r', 0}));
    // A CR before LF gets its NUL as well; the pair is not taken as a line end.
    EXPECT_EQ(sent(c, {'\r', '\n'}), (Bytes{'\r', 0, '\n'}));
    // The far end's DO concerns what we send, so it is mine() that changes and not his().
    const Result r = feed(c, {IAC, DO, BINARY});
    EXPECT_EQ(r.reply, (Bytes{IAC, WILL, BINARY}));
    EXPECT_TRUE(c.mine(BINARY));
    // Binary mode drops the NUL after CR, but 0xFF is still doubled, or the far end would take it
    // for a command.
    EXPECT_EQ(sent(c, {'\r', 0xFF}), (Bytes{'\r', IAC, IAC}));
    feed(c, {IAC, DONT, BINARY});
    EXPECT_EQ(sent(c, {'\r'}), (Bytes{'\r', 0}));
}

TEST(Telnet, ResetForgetsOptionsAndHalfReadCommands) {
    TelnetCodec c;
    // The input ends in a lone IAC, so the reset comes while the codec is waiting for a command
    // byte.
    feed(c, {IAC, WILL, ECHO, IAC, DO, BINARY, IAC, WILL, STATUS, IAC});
    EXPECT_TRUE(c.his(ECHO));
    c.reset();
    EXPECT_FALSE(c.his(ECHO));
    EXPECT_FALSE(c.mine(BINARY));
    // The dangling IAC is forgotten, and a refused option may be refused again.
    const Result r = feed(c, {WILL, IAC, WILL, STATUS});
    // Had the IAC survived the reset, this WILL would have been read as a command instead of
    // coming through as data.
    EXPECT_EQ(r.data, (Bytes{WILL}));
    EXPECT_EQ(r.reply, (Bytes{IAC, DONT, STATUS}));
}

TEST(Telnet, AFloodOfRequestsGetsBoundedAnswers) {
    // Every option requested over and over: at most one answer per option and direction,
    // plus the window size subnegotiation.
    TelnetCodec c;
    Bytes in;
    for (int round = 0; round < 4; ++round) {
        for (int o = 0; o < 256; ++o) {
            // WILL asks about the far end's side of an option and DO about ours, so each option
            // can draw two separate answers.
            for (uint8_t cmd : {WILL, DO}) {
                in.push_back(IAC);
                in.push_back(cmd);
                // Option 255 has the same value as IAC and is sent here undoubled; it still has to
                // be read as an option number.
                in.push_back(uint8_t(o));
            }
        }
    }
    // Commands are 3 bytes long and pieces 7, so the cuts fall at different places within the
    // commands.
    const Result r = feed(c, in, 7);
    EXPECT_TRUE(r.data.empty());
    // 256 options in 2 directions at 3 bytes each make 1536, and the window size message (IAC SB
    // NAWS 0 80 0 23 IAC SE) adds 9, giving 1545. Rounds two to four must add nothing.
    EXPECT_EQ(r.reply.size(), 2u * 256u * 3u + 9u);
}

} // namespace
