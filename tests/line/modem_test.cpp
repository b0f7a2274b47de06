// The modem as a state machine, driven by scripts on a clock the test holds: command parsing,
// S-registers, result codes in both forms, dialing, answering, the guard-time escape, DTR and
// the modem status lines.
#include "line/modem.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using plat::Modem;

constexpr int64_t kMs = 1'000'000;

// The telephone network as the test plays it: what the modem asked for.
struct Network : Modem::Host {
    bool reachable = true;
    std::vector<std::string> dialed;
    int answers = 0, hang_ups = 0;
    std::string sent;
    bool dial(const std::string& number) override {
        dialed.push_back(number);
        return reachable;
    }
    void answer() override { ++answers; }
    void hang_up() override { ++hang_ups; }
    void send(const uint8_t* bytes, size_t n) override {
        sent.append(reinterpret_cast<const char*>(bytes), n);
    }
};

enum class Op {
    Type,      // the program sends arg
    Wait,      // arg milliseconds pass (the modem's timers run every millisecond)
    Connected, // the far end took the call
    Ended,     // the far end hung up
    Rings,     // a caller is there
    Leaves,    // the caller gave up
    DtrOff,
    DtrOn,
    Unreachable, // the next number dialled names nothing
    Status,      // arg: the words that hold ("online dcd ri held"), the rest must not
    Sent,        // arg: what went to the far end since the last look
    Dialed,      // arg: the last number dialled
    HungUp,      // arg: hang-ups so far
    Answered,    // arg: answers so far
};

struct Step {
    Op op;
    std::string arg;
    std::string out = ""; // what the program receives from this step, exactly
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Script& s, std::ostream* os) {
    *os << s.name;
}

std::string crlf(const std::string& text) {
    return "\r\n" + text + "\r\n";
}
const std::string kOk = crlf("OK");
const std::string kError = crlf("ERROR");

class ModemScript : public ::testing::Test {
  protected:
    void SetUp() override {
        modem.set_rate(9600);
        modem.set_dtr(true, now);
        modem.set_events([&](std::string_view word) { events.emplace_back(word); });
    }

    std::string take() {
        std::string out;
        uint8_t buf[64];
        for (size_t n; (n = modem.take_for_program(buf, sizeof buf)) > 0;)
            out.append(reinterpret_cast<char*>(buf), n);
        return out;
    }

    std::string status() const {
        std::string s;
        if (modem.online()) s += "online ";
        if (modem.in_call() && !modem.online()) s += "held ";
        if (modem.dcd()) s += "dcd ";
        if (modem.ri()) s += "ri ";
        if (modem.ringing()) s += "ringing ";
        if (!s.empty()) s.pop_back();
        return s;
    }

    void run(const Script& script) {
        for (size_t k = 0; k < script.steps.size(); ++k) {
            const Step& st = script.steps[k];
            SCOPED_TRACE("step " + std::to_string(k + 1) + ": \"" + st.arg + "\"");
            switch (st.op) {
            case Op::Type:
                for (char c : st.arg) {
                    const uint8_t b = uint8_t(c);
                    modem.from_program(&b, 1, now);
                }
                break;
            case Op::Wait:
                for (int ms = std::stoi(st.arg); ms > 0; --ms) {
                    now += kMs;
                    modem.tick(now);
                }
                break;
            case Op::Connected: modem.call_connected(now); break;
            case Op::Ended: modem.call_ended(now); break;
            case Op::Rings: modem.caller_rings(now); break;
            case Op::Leaves: modem.caller_left(now); break;
            case Op::DtrOff: modem.set_dtr(false, now); break;
            case Op::DtrOn: modem.set_dtr(true, now); break;
            case Op::Unreachable: network.reachable = false; break;
            case Op::Status: EXPECT_EQ(status(), st.arg); break;
            case Op::Sent:
                EXPECT_EQ(network.sent, st.arg);
                network.sent.clear();
                break;
            case Op::Dialed:
                ASSERT_FALSE(network.dialed.empty());
                EXPECT_EQ(network.dialed.back(), st.arg);
                break;
            case Op::HungUp: EXPECT_EQ(network.hang_ups, std::stoi(st.arg)); break;
            case Op::Answered: EXPECT_EQ(network.answers, std::stoi(st.arg)); break;
            }
            EXPECT_EQ(take(), st.out);
            // The timers say truly when they next need a look.
            EXPECT_GT(modem.next_tick_ns(), now);
        }
    }

    Network network;
    Modem modem{network};
    int64_t now = 0;
    std::vector<std::string> events;
};

// One command line each, typed to a modem fresh from reset: the echo, then the results.
struct Line {
    std::string typed;
    std::string out;
};

const Line kLines[] = {
    {"AT\r", "AT\r" + kOk},
    {"at\r", "at\r" + kOk},
    {"aT\r", "aT\r" + kOk},
    {"xyzAT\r", "xyzAT\r" + kOk}, // what comes before AT is no command
    {"A T\r", "A T\r"},           // nor is an A without its T
    {"AAT\r", "AAT\r" + kOk},
    {"ATE1V1Q0\r", "ATE1V1Q0\r" + kOk}, // several commands on a line
    {"AT E1 V1 Q0\r", "AT E1 V1 Q0\r" + kOk},
    {"ATE0\rAT\r", "ATE0\r" + kOk + kOk},
    {"ATV0\rAT\r", "ATV0\r0\rAT\r0\r"},
    {"ATQ1\rAT\rATK\r", "ATQ1\rAT\rATK\r"},
    {"ATZ\r", "ATZ\r" + kOk},
    {"ATE0Z\rAT\r", "ATE0Z\r" + kOk + "AT\r" + kOk}, // Z brings the echo back
    {"AT&F\r", "AT&F\r" + kOk},
    {"AT&C1&D2\r", "AT&C1&D2\r" + kOk},
    {"ATL1M0X4\r", "ATL1M0X4\r" + kOk},
    {"ATH\r", "ATH\r" + kOk},
    {"ATH0\r", "ATH0\r" + kOk},
    {"ATI\r", "ATI\r" + crlf("PEMRA-HZ modem 2400 (TCP/IP)") + kOk},
    {"ATS0?\r", "ATS0?\r" + crlf("000") + kOk},
    {"ATS2?S3?S7?S12?\r",
     "ATS2?S3?S7?S12?\r" + crlf("043") + crlf("013") + crlf("050") + crlf("050") + kOk},
    {"ATS0=3S0?\r", "ATS0=3S0?\r" + crlf("003") + kOk},
    {"ATS12=255S12?\r", "ATS12=255S12?\r" + crlf("255") + kOk},
    {"ATV0S0?\r", "ATV0S0?\r000\r\n0\r"},
    {"ATX\bE0\r", "ATX\bE0\r" + kOk}, // backspace takes the X back
    {"ATK\r", "ATK\r" + kError},
    {"ATE2\r", "ATE2\r" + kError},
    {"ATE0Q9\r", "ATE0Q9\r" + kError}, // E0 ran before the error
    {"ATS0=256\r", "ATS0=256\r" + kError},
    {"ATS0=1000\r", "ATS0=1000\r" + kError},
    {"ATS32=1\r", "ATS32=1\r" + kError},
    {"ATS0\r", "ATS0\r" + kError},
    {"AT&\r", "AT&\r" + kError},
    {"AT&D4\r", "AT&D4\r" + kError},
    {"AT&C2\r", "AT&C2\r" + kError},
    {"AT&Q\r", "AT&Q\r" + kError},
    {"ATV0K\r", "ATV0K\r4\r"},
    {"ATD\r", "ATD\r" + kError},
    {"ATDT\r", "ATDT\r" + kError},
    {"ATO\r", "ATO\r" + kError}, // no call to go back to
    {"ATA\r", "ATA\r" + crlf("NO CARRIER")},
    {"AT" + std::string(300, 'L') + "\r", "AT" + std::string(300, 'L') + "\r" + kError},
    {"ATS0=2\rA/", "ATS0=2\r" + kOk + "A/" + kOk},
    {"ATS0?\rATS0=4\rA/", "ATS0?\r" + crlf("000") + kOk + "ATS0=4\r" + kOk + "A/" + kOk},
    {"A/", "A/" + kOk}, // the last line was empty
};

TEST_F(ModemScript, CommandLinesGiveTheirEchoAndResults) {
    for (const Line& l : kLines) {
        SCOPED_TRACE(l.typed);
        Network fresh_network;
        Modem fresh(fresh_network);
        for (char c : l.typed) {
            const uint8_t b = uint8_t(c);
            fresh.from_program(&b, 1, 0);
        }
        std::string out;
        uint8_t buf[64];
        for (size_t n; (n = fresh.take_for_program(buf, sizeof buf)) > 0;)
            out.append(reinterpret_cast<char*>(buf), n);
        EXPECT_EQ(out, l.out);
        EXPECT_TRUE(fresh_network.dialed.empty());
    }
}

TEST(ModemResults, NumericFormsAreThoseOfTheHayesSet) {
    const std::pair<Modem::Result, int> cases[] = {
        {Modem::Result::Ok, 0},        {Modem::Result::Connect, 1}, {Modem::Result::Ring, 2},
        {Modem::Result::NoCarrier, 3}, {Modem::Result::Error, 4},   {Modem::Result::Busy, 7},
        {Modem::Result::NoAnswer, 8},
    };
    for (auto [r, n] : cases)
        EXPECT_EQ(plat::modem_result_number(r), n) << plat::modem_result_text(r);
}

const std::string kConnect = crlf("CONNECT 9600");
const std::string kNoCarrier = crlf("NO CARRIER");
const std::string kRing = crlf("RING");

// A call made: dialled, taken by the far end, the handshake, then online.
const std::vector<Step> kCallUp = {
    {Op::Type, "ATDT127.0.0.1:2323\r", "ATDT127.0.0.1:2323\r"},
    {Op::Dialed, "127.0.0.1:2323"},
    {Op::Status, ""},
    {Op::Connected, ""},
    {Op::Wait, "299"},
    {Op::Wait, "1", kConnect},
    {Op::Status, "online dcd"},
};

std::vector<Step> call_up_then(std::vector<Step> rest) {
    std::vector<Step> all = kCallUp;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

const Script kScripts[] = {
    {"OnlineBytesGoToTheFarEndUnechoed", call_up_then({
                                             {Op::Type, "hello AT\r"},
                                             {Op::Sent, "hello AT\r"},
                                         })},
    {"EscapeWithGuardTimesKeepsTheCall",
     call_up_then({
         {Op::Type, "x"},
         {Op::Wait, "1000"},
         {Op::Type, "+++"},
         {Op::Sent, "x+++"}, // the far end gets the escape as data, as from a real modem
         {Op::Wait, "999"},
         {Op::Status, "online dcd"},
         {Op::Wait, "1", kOk},
         {Op::Status, "held dcd"},
         {Op::Type, "ATS0?\r", "ATS0?\r" + crlf("000") + kOk},
         {Op::Type, "ATO\r", "ATO\r" + kConnect},
         {Op::Status, "online dcd"},
         {Op::Type, "more"},
         {Op::Sent, "more"},
         {Op::HungUp, "0"},
     })},
    {"EscapeAtOnceAfterConnectIsData", call_up_then({
                                           {Op::Type, "+++"},
                                           {Op::Wait, "2000"},
                                           {Op::Status, "online dcd"},
                                       })},
    {"EscapeFollowedByAByteIsData", call_up_then({
                                        {Op::Wait, "1000"},
                                        {Op::Type, "+++"},
                                        {Op::Wait, "500"},
                                        {Op::Type, "y"},
                                        {Op::Wait, "2000"},
                                        {Op::Status, "online dcd"},
                                        {Op::Sent, "+++y"},
                                    })},
    {"EscapeCharactersTooFarApartAreData", call_up_then({
                                               {Op::Wait, "1000"},
                                               {Op::Type, "+"},
                                               {Op::Wait, "1100"},
                                               {Op::Type, "++"},
                                               {Op::Wait, "2000"},
                                               {Op::Status, "online dcd"},
                                           })},
    {"FourEscapeCharactersAreData", call_up_then({
                                        {Op::Wait, "1000"},
                                        {Op::Type, "++++"},
                                        {Op::Wait, "2000"},
                                        {Op::Status, "online dcd"},
                                    })},
    {"EscapeCharacterAndGuardTimeFromTheRegisters",
     {
         {Op::Type, "ATS2=42S12=10\r", "ATS2=42S12=10\r" + kOk},
         {Op::Type, "ATD host:1\r", "ATD host:1\r"},
         {Op::Connected, ""},
         {Op::Wait, "300", kConnect},
         {Op::Wait, "200"},
         {Op::Type, "+++"},
         {Op::Wait, "200"},
         {Op::Status, "online dcd"},
         {Op::Type, "***"},
         {Op::Wait, "199"},
         {Op::Wait, "1", kOk},
         {Op::Status, "held dcd"},
     }},
    {"EscapeCharacterAbove127TurnsTheEscapeOff",
     {
         {Op::Type, "ATS2=200\r", "ATS2=200\r" + kOk},
         {Op::Type, "ATD host:1\r", "ATD host:1\r"},
         {Op::Connected, ""},
         {Op::Wait, "1300", kConnect},
         {Op::Type, "\xc8\xc8\xc8"},
         {Op::Wait, "2000"},
         {Op::Status, "online dcd"},
     }},
    {"HangUpFromCommandMode", call_up_then({
                                  {Op::Wait, "1000"},
                                  {Op::Type, "+++"},
                                  {Op::Wait, "1000", kOk},
                                  {Op::Type, "ATH\r", "ATH\r" + kOk},
                                  {Op::HungUp, "1"},
                                  {Op::Status, ""},
                                  {Op::Type, "ATO\r", "ATO\r" + kError},
                              })},
    {"FarEndHangingUpIsNoCarrier", call_up_then({
                                       {Op::Ended, "", kNoCarrier},
                                       {Op::Status, ""},
                                       {Op::Type, "AT\r", "AT\r" + kOk},
                                   })},
    {"FarEndHangingUpWhileHeldIsNoCarrier", call_up_then({
                                                {Op::Wait, "1000"},
                                                {Op::Type, "+++"},
                                                {Op::Wait, "1000", kOk},
                                                {Op::Ended, "", kNoCarrier},
                                                {Op::Status, ""},
                                            })},
    {"RefusedCallIsNoCarrier",
     {
         {Op::Type, "ATDT host:7\r", "ATDT host:7\r"},
         {Op::Ended, "", kNoCarrier},
         {Op::HungUp, "0"},
     }},
    {"CallTakenAndDroppedAtOnceIsBusy",
     {
         {Op::Type, "ATDT host:7\r", "ATDT host:7\r"},
         {Op::Connected, ""},
         {Op::Wait, "100"},
         {Op::Ended, "", crlf("BUSY")},
         {Op::Status, ""},
     }},
    {"NoConnectionWithinS7IsNoAnswer",
     {
         {Op::Type, "ATS7=2DT host:7\r", "ATS7=2DT host:7\r"},
         {Op::Wait, "1999"},
         {Op::HungUp, "0"},
         {Op::Wait, "1", crlf("NO ANSWER")},
         {Op::HungUp, "1"},
     }},
    {"S7OfZeroStillGivesTheCallASecond",
     {
         {Op::Type, "ATS7=0D host:7\r", "ATS7=0D host:7\r"},
         {Op::Wait, "999"},
         {Op::Wait, "1", crlf("NO ANSWER")},
     }},
    {"NumberThatNamesNothingIsNoCarrier",
     {
         {Op::Unreachable, ""},
         {Op::Type, "ATDT555-1234\r", "ATDT555-1234\r" + kNoCarrier},
         {Op::Dialed, "555-1234"},
     }},
    {"DialStringModifiersAreNotDialled",
     {
         {Op::Type, "ATDP bbs 2;\r", "ATDP bbs 2;\r"},
         {Op::Dialed, "bbs2"},
     }},
    {"AKeyWhileDialingAbandonsTheCall",
     {
         {Op::Type, "ATDThost:7\r", "ATDThost:7\r"},
         {Op::Type, "x", kNoCarrier},
         {Op::HungUp, "1"},
         {Op::Connected, ""},
         {Op::Wait, "1000"},
         {Op::Status, ""},
     }},
    {"ResultCodesInNumericForm",
     {
         {Op::Type, "ATV0\r", "ATV0\r0\r"},
         {Op::Type, "ATD a:1\r", "ATD a:1\r"},
         {Op::Connected, ""},
         {Op::Wait, "300", "1\r"},
         {Op::Ended, "", "3\r"},
         {Op::Type, "ATD a:1\r", "ATD a:1\r"},
         {Op::Connected, ""},
         {Op::Ended, "", "7\r"},
         {Op::Type, "ATS7=1D a:1\r", "ATS7=1D a:1\r"},
         {Op::Wait, "1000", "8\r"},
         {Op::Rings, "", "2\r"},
     }},
    {"QuietModeGivesNoResults",
     {
         {Op::Type, "ATQ1\r", "ATQ1\r"},
         {Op::Type, "ATD a:1\r", "ATD a:1\r"},
         {Op::Connected, ""},
         {Op::Wait, "300"},
         {Op::Status, "online dcd"},
     }},
    {"ConnectGivesTheProgrammedRate",
     {
         {Op::Type, "ATD a:1\r", "ATD a:1\r"},
         {Op::Connected, ""},
         {Op::Wait, "300", kConnect},
     }},
    {"DtrDropHangsUpByDefault", call_up_then({
                                    {Op::DtrOff, "", kNoCarrier},
                                    {Op::HungUp, "1"},
                                    {Op::Status, ""},
                                    {Op::DtrOn, ""},
                                })},
    {"DtrDropReturnsToCommandModeWithAmpD1",
     {
         {Op::Type, "AT&D1D a:1\r", "AT&D1D a:1\r"},
         {Op::Connected, ""},
         {Op::Wait, "300", kConnect},
         {Op::DtrOff, "", kOk},
         {Op::Status, "held dcd"},
         {Op::HungUp, "0"},
     }},
    {"DtrIgnoredWithAmpD0",
     {
         {Op::Type, "AT&D0D a:1\r", "AT&D0D a:1\r"},
         {Op::Connected, ""},
         {Op::Wait, "300", kConnect},
         {Op::DtrOff, ""},
         {Op::Status, "online dcd"},
     }},
    {"DcdAlwaysOnWithAmpC0",
     {
         {Op::Status, ""},
         {Op::Type, "AT&C0\r", "AT&C0\r" + kOk},
         {Op::Status, "dcd"},
         {Op::Type, "AT&C1\r", "AT&C1\r" + kOk},
         {Op::Status, ""},
     }},
    {"RingsUntilAnsweredWithAta",
     {
         {Op::Rings, "", kRing},
         {Op::Status, "ri ringing"},
         {Op::Wait, "2000"},
         {Op::Status, "ringing"}, // RI falls after two seconds: its trailing edge
         {Op::Wait, "3999"},
         {Op::Wait, "1", kRing},
         {Op::Status, "ri ringing"},
         {Op::Type, "ATS1?\r", "ATS1?\r" + crlf("002") + kOk},
         {Op::Type, "ATA\r", "ATA\r"},
         {Op::Answered, "1"},
         {Op::Status, ""},
         {Op::Connected, "", kConnect}, // answered: no handshake to wait for
         {Op::Status, "online dcd"},
         {Op::Type, "hi"},
         {Op::Sent, "hi"},
     }},
    {"AutoAnswerAfterS0Rings",
     {
         {Op::Type, "ATS0=2\r", "ATS0=2\r" + kOk},
         {Op::Rings, "", kRing},
         {Op::Answered, "0"},
         {Op::Wait, "6000", kRing},
         {Op::Answered, "1"},
         {Op::Connected, "", kConnect},
         {Op::Status, "online dcd"},
     }},
    {"CallerLeavingStopsTheRinging",
     {
         {Op::Rings, "", kRing},
         {Op::Leaves, ""},
         {Op::Status, ""},
         {Op::Wait, "10000"},
         {Op::Type, "ATA\r", "ATA\r" + kNoCarrier},
     }},
    {"HangingUpOnARingingCallTurnsItAway",
     {
         {Op::Rings, "", kRing},
         {Op::Type, "ATH\r", "ATH\r" + kOk},
         {Op::HungUp, "1"},
         {Op::Status, ""},
     }},
    {"AnsweredCallerGoneIsNoCarrier",
     {
         {Op::Rings, "", kRing},
         {Op::Type, "ATA\r", "ATA\r"},
         {Op::Ended, "", kNoCarrier},
     }},
    {"NoDialingWhileRinging",
     {
         {Op::Rings, "", kRing},
         {Op::Type, "ATD a:1\r", "ATD a:1\r" + kError},
     }},
    {"ResetHangsUp", call_up_then({
                         {Op::Wait, "1000"},
                         {Op::Type, "+++"},
                         {Op::Wait, "1000", kOk},
                         {Op::Type, "ATZ\r", "ATZ\r" + kOk},
                         {Op::HungUp, "1"},
                         {Op::Status, ""},
                     })},
};

class ModemScripts : public ModemScript, public ::testing::WithParamInterface<Script> {};

TEST_P(ModemScripts, Run) {
    run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(, ModemScripts, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemScript, ResultsAreReportedAsEventsAlsoWhenQuiet) {
    run({"events",
         {
             {Op::Type, "ATQ1D a:1\r", "ATQ1D a:1\r"},
             {Op::Connected, ""},
             {Op::Wait, "300"},
             {Op::Ended, ""},
             {Op::Rings, ""},
         }});
    EXPECT_EQ(events, (std::vector<std::string>{"CONNECT 9600", "NO CARRIER", "RING"}));
}

} // namespace
