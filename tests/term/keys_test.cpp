// Key decoding: byte sequences of the usual terminals to PC key codes, the ESC timeout, the
// break key, and input that is cut, invalid or hostile.
#include "term/keys.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace plat::term {
namespace {

using Codes = std::vector<uint8_t>;
// The clock reading, in nanoseconds, at which the tests start. They pass times in themselves, so
// no test sleeps.
constexpr int64_t kT0 = 1'000'000'000;

// The break is kept apart from the keys because Ctrl-C sets the flag and puts no code in the
// queue.
struct Decoded {
    Codes keys;
    bool brk = false;
};

// Feeds the bytes at one instant, then lets the timeout pass.
Decoded decode(const std::string& bytes, bool utf8 = true) {
    // A new decoder for each call, so nothing pending from one input can reach the next.
    KeyDecoder d(utf8);
    std::deque<uint8_t> q;
    bool brk = false;
    KeyQueue sink(q, brk);
    d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kT0, sink);
    d.expire(kT0 + KeyDecoder::kEscTimeoutNs, sink);
    // INT64_MAX is the deadline of a decoder with nothing pending. Any other value here means that
    // expire left a sequence half read.
    EXPECT_EQ(d.deadline_ns(), INT64_MAX) << "still waiting after the timeout";
    return {Codes(q.begin(), q.end()), brk};
}

// A key without a character is two codes, a zero and then its scan code: Up is 0, 0x48.
Codes ext(uint8_t scan) {
    return {0, scan};
}

// The bytes are a std::string because a row may hold a zero byte, as NulKey does; a plain C string
// would end there.
struct Case {
    const char* name;
    std::string bytes;
    Codes keys;
};

// Carries one row per test. Each table below is bound to this fixture by its own INSTANTIATE line,
// and a table without one would not run.
class KeyTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyTable, Decodes) {
    const Case& c = GetParam();
    const Decoded d = decode(c.bytes);
    EXPECT_EQ(d.keys, c.keys);
    // No row of these tables may raise the break, not even those with control bytes or broken
    // sequences.
    EXPECT_FALSE(d.brk);
}

// gtest accepts only letters, digits and underscores in these names, and they must be unique
// within a table.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Modifiers are dropped for these keys: "\x1b[1;5A" (Ctrl-Up) gives the same 0, 0x48 as "\x1b[A".
// The rxvt rows mark a modifier otherwise, by a lower-case final letter, a "$" in place of "~", or
// a second ESC in front.
const Case kNavigation[] = {
    {"UpCsi", "\x1b[A", ext(0x48)},
    {"UpSs3", "\x1bOA", ext(0x48)},
    {"DownCsi", "\x1b[B", ext(0x50)},
    {"DownSs3", "\x1bOB", ext(0x50)},
    {"RightCsi", "\x1b[C", ext(0x4D)},
    {"LeftSs3", "\x1bOD", ext(0x4B)},
    {"CtrlUp", "\x1b[1;5A", ext(0x48)},
    {"ShiftLeft", "\x1b[1;2D", ext(0x4B)},
    {"AltDownRxvt", "\x1b\x1b[B", ext(0x50)},
    {"ShiftUpRxvt", "\x1b[a", ext(0x48)},
    {"CtrlRightRxvt", "\x1bOc", ext(0x4D)},
    {"HomeCsi", "\x1b[H", ext(0x47)},
    {"HomeSs3", "\x1bOH", ext(0x47)},
    {"HomeTilde", "\x1b[1~", ext(0x47)},
    {"HomeRxvt", "\x1b[7~", ext(0x47)},
    {"EndCsi", "\x1b[F", ext(0x4F)},
    {"EndSs3", "\x1bOF", ext(0x4F)},
    {"EndTilde", "\x1b[4~", ext(0x4F)},
    {"EndRxvt", "\x1b[8~", ext(0x4F)},
    {"ShiftEndRxvt", "\x1b[8$", ext(0x4F)},
    {"PgUp", "\x1b[5~", ext(0x49)},
    {"PgDn", "\x1b[6~", ext(0x51)},
    {"CtrlPgDn", "\x1b[6;5~", ext(0x51)},
    {"Ins", "\x1b[2~", ext(0x52)},
    {"Del", "\x1b[3~", ext(0x53)},
    {"ShiftTab", "\x1b[Z", ext(0x0F)},
    {"ShiftTabLinux", "\x1b\t", ext(0x0F)},
};
INSTANTIATE_TEST_SUITE_P(Navigation, KeyTable, ::testing::ValuesIn(kNavigation), case_name);

// Keypad 5 must reach the board cursor under every terminal the program meets.
const Case kKeypad[] = {
    {"Center_xterm", "\x1b[E", ext(0x4C)},      {"CenterApp_xterm", "\x1bOE", ext(0x4C)},
    {"CenterDecKeypad", "\x1bOu", ext(0x4C)},   {"CenterLinux", "\x1b[G", ext(0x4C)},
    {"CenterModified", "\x1b[1;5E", ext(0x4C)}, {"CenterKittyBegin", "\x1b[57427u", ext(0x4C)},
    {"AppKeypad8", "\x1bOx", ext(0x48)},        {"AppKeypad2", "\x1bOr", ext(0x50)},
    {"AppKeypad4", "\x1bOt", ext(0x4B)},        {"AppKeypad6", "\x1bOv", ext(0x4D)},
    {"AppKeypad7", "\x1bOw", ext(0x47)},        {"AppKeypad1", "\x1bOq", ext(0x4F)},
    {"AppKeypad9", "\x1bOy", ext(0x49)},        {"AppKeypad3", "\x1bOs", ext(0x51)},
    {"AppKeypad0", "\x1bOp", ext(0x52)},        {"AppKeypadDot", "\x1bOn", ext(0x53)},
    {"AppKeypadEnter", "\x1bOM", {0x0D}},       {"AppKeypadPlus", "\x1bOk", {'+'}},
    {"AppKeypadMinus", "\x1bOm", {'-'}},        {"KittyKeypadUp", "\x1b[57419u", ext(0x48)},
};
INSTANTIATE_TEST_SUITE_P(Keypad, KeyTable, ::testing::ValuesIn(kKeypad), case_name);

// Neither numbering is even. The tilde numbers skip 16 and 22, so F5 is 15 but F6 is 17, and the
// scan codes jump from 0x44 for F10 to 0x85 for F11.
const Case kFunction[] = {
    {"F1Ss3", "\x1bOP", ext(0x3B)},       {"F2Ss3", "\x1bOQ", ext(0x3C)},
    {"F3Ss3", "\x1bOR", ext(0x3D)},       {"F4Ss3", "\x1bOS", ext(0x3E)},
    {"F1Tilde", "\x1b[11~", ext(0x3B)},   {"F2Tilde", "\x1b[12~", ext(0x3C)},
    {"F2Linux", "\x1b[[B", ext(0x3C)},    {"F5Linux", "\x1b[[E", ext(0x3F)},
    {"F2Shift", "\x1b[1;2Q", ext(0x3C)},  {"F2OldShift", "\x1bO2Q", ext(0x3C)},
    {"F5", "\x1b[15~", ext(0x3F)},        {"F6", "\x1b[17~", ext(0x40)},
    {"F7", "\x1b[18~", ext(0x41)},        {"F8", "\x1b[19~", ext(0x42)},
    {"F9", "\x1b[20~", ext(0x43)},        {"F10", "\x1b[21~", ext(0x44)},
    {"F11", "\x1b[23~", ext(0x85)},       {"F12", "\x1b[24~", ext(0x86)},
    {"CtrlF12", "\x1b[24;5~", ext(0x86)},
};
INSTANTIATE_TEST_SUITE_P(Function, KeyTable, ::testing::ValuesIn(kFunction), case_name);

// Literals such as "\x1b" "1" are split because a hex escape takes in every hex digit after it.
// Typed text comes out as PC bytes: 帅 as the pair CB A7, é as the single byte 0x82, and € as
// nothing since neither character set has it. GB2312 has é as well, so that row also fixes that
// code page 437 goes first.
const Case kPlain[] = {
    {"Letters", "aZ 9", {'a', 'Z', ' ', '9'}},
    {"Backspace", "\x7f", {0x08}},
    {"CtrlH", "\x08", {0x08}},
    {"EnterCr", "\r", {0x0D}},
    {"LoneLfIsCtrlJ", "\n", {0x0A}},
    {"CrLfIsOneEnter", "a\r\nb", {'a', 0x0D, 'b'}},
    {"TwoEnters", "\r\r", {0x0D, 0x0D}},
    {"Tab", "\t", {0x09}},
    {"CtrlZ", "\x1a", {0x1A}},
    {"CtrlS_CtrlQ", "\x13\x11", {0x13, 0x11}},
    {"CtrlBackslash", "\x1c", {0x1C}},
    {"NulKey", std::string(1, '\0'), ext(0x03)},
    {"AltX", "\x1bx", ext(0x2D)},
    {"AltShiftX", "\x1bX", ext(0x2D)},
    {"AltXKitty", "\x1b[120;3u", ext(0x2D)},
    {"AltXModifyOtherKeys", "\x1b[27;3;120~", ext(0x2D)},
    {"Alt1",
     "\x1b"
     "1",
     ext(0x78)},
    {"AltBackspace", "\x1b\x7f", ext(0x0E)},
    {"EscKitty", "\x1b[27u", {0x1B}},
    {"ShiftAKitty", "\x1b[97;2u", {'A'}},
    {"EscThenSpace", "\x1b ", {0x1B, ' '}},
    {"ChineseUtf8", "帅", {0xCB, 0xA7}},
    {"ChineseText", "中文", {0xD6, 0xD0, 0xCE, 0xC4}},
    {"FullWidthDigit", "１", {0xA3, 0xB1}},
    {"LatinToCp437", "é", {0x82}},
    {"BoxToCp437", "╔", {0xC9}},
    {"NotInEither", "€", {}},
    {"Emoji", "\xf0\x9f\x98\x80", {}},
};
INSTANTIATE_TEST_SUITE_P(Plain, KeyTable, ::testing::ValuesIn(kPlain), case_name);

// Whatever a terminal may send that is no key: swallowed whole, nothing leaks.
const Case kSwallowed[] = {
    {"UnknownTilde", "\x1b[99~a", {'a'}},
    {"DeviceAttributes", "\x1b[?1;2ca", {'a'}},
    {"SgrMouse", "\x1b[<0;10;20Ma", {'a'}},
    {"X10Mouse", "\x1b[M !!a", {'a'}},
    {"FocusIn", "\x1b[Ia", {'a'}},
    {"BracketedPaste", "\x1b[200~hi\x1b[201~", {'h', 'i'}},
    {"LongParameters", "\x1b[" + std::string(300, '1') + "~a", {'a'}},
    {"ManyFields", "\x1b[1;2;3;4;5;6;7;8;9A", ext(0x48)},
    {"Intermediate", "\x1b[1 qa", {'a'}},
    {"UnknownSs3", "\x1bOza", {'a'}},
    {"LinuxUnknown", "\x1b[[Za", {'a'}},
    {"CutBySecondEscape", "\x1b[1;\x1b[B", ext(0x50)},
    {"CutByControl", "\x1b[1\ta", {'\t', 'a'}},
    {"CutCsiAtEnd", "\x1b[1;5", {}},
    {"EscBracketAloneIsAltBracket", "\x1b[", ext(0x1A)},
    {"EscOAloneIsAltO", "\x1bO", ext(0x18)},
    {"InvalidLead",
     "\xff\xfe"
     "a",
     {'a'}},
    {"StrayContinuation",
     "\x80\xbf"
     "a",
     {'a'}},
    {"Overlong",
     "\xc0\xaf\xe0\x80\xaf"
     "a",
     {'a'}},
    {"Surrogate",
     "\xed\xa0\x80"
     "a",
     {'a'}},
    {"TooLarge",
     "\xf4\x90\x80\x80"
     "a",
     {'a'}},
    {"CutUtf8",
     "\xe5\xb8"
     "a",
     {'a'}},
    {"CutUtf8AtEnd", "\xe5\xb8", {}},
    {"C1Control",
     "\xc2\x9b"
     "a",
     {'a'}},
};
// Most rows end in a plain "a" that must come out alone: a decoder that stops too early leaks
// bytes before it, and one that reads too far eats it. The X10 mouse report shows why the length
// matters, as three more bytes belong to it after the "M". ESC [ with nothing after it settles as
// Alt-[, but once parameters have followed, as in "\x1b[1;5", the timeout drops it all.
INSTANTIATE_TEST_SUITE_P(Swallowed, KeyTable, ::testing::ValuesIn(kSwallowed), case_name);

// The terminal's own description adds rows, takes the place of a built-in row for the same
// bytes, and leaves single control bytes and keys the PC has not alone.
TEST(TerminalKeys, CapabilitiesAreRowsOfTheTable) {
    const KeyCapabilities caps = {
        {"kf1", "\x1b[25~"}, // unknown to the built-in table
        {"kf10", "\x1bOx"},  // the built-in table has keypad 8 there
        {"kcub1", "\x08"},   // a control byte: stays Backspace
        {"kmous", "\x1b[M"}, // no key of the PC: a mouse report stays swallowed
        {"kf12", ""},        // empty and absurd ones are ignored
        {"kf11", "\x1b" + std::string(60, '1')},
    };
    // The codes expected with the capabilities added and without them. "\x1bOx" is F10 in the
    // first case and keypad 8 in the second.
    const struct {
        std::string bytes;
        Codes with, without;
    } kCases[] = {
        {"\x1b[25~", ext(0x3B), {}},
        {"\x1b[25;5~", ext(0x3B), {}}, // the modified form of a capability's row
        {"\x1bOx", ext(0x44), ext(0x48)},
        {"\x08", {0x08}, {0x08}},
        {"\x1b[M !!a", {'a'}, {'a'}},
        {"\x1b[24~", ext(0x86), ext(0x86)},
    };
    for (const auto& c : kCases) {
        for (const bool merged : {true, false}) {
            // Each run has its own decoder, since rows added for one run would otherwise still be
            // there in the built-in run.
            KeyDecoder d;
            if (merged) d.add_capabilities(caps);
            std::deque<uint8_t> q;
            bool brk = false;
            KeyQueue sink(q, brk);
            d.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), kT0, sink);
            d.expire(kT0 + KeyDecoder::kEscTimeoutNs, sink);
            EXPECT_EQ(Codes(q.begin(), q.end()), merged ? c.with : c.without)
                << (merged ? "merged: " : "built-in: ") << ::testing::PrintToString(c.bytes);
        }
    }
}

TEST(AltLetters, EveryLetterHasItsScanCode) {
    const char* letters = "QWERTYUIOPASDFGHJKLZXCVBNM";
    // Runs parallel to the letters, in keyboard order. The codes jump where a keyboard row ends: P
    // is 0x19 and the next letter, A, is 0x1E.
    const uint8_t scans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                             0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                             0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
    for (int i = 0; i < 26; ++i) {
        const char lower = char(letters[i] - 'A' + 'a');
        if (lower == 'o') continue; // ESC O begins a sequence; Alt-O settles at the timeout
        EXPECT_EQ(decode(std::string("\x1b") + lower).keys, ext(scans[i])) << letters[i];
    }
    EXPECT_EQ(decode("\x1bO").keys, ext(0x18));
}

TEST(Break, CtrlCIsABreakAndNoKey) {
    // Ctrl-C arrives as the bare byte, between letters, inside an unfinished sequence, and as the
    // sequence form "\x1b[99;5u", where 99 is the code of "c" and 5 means Ctrl.
    for (const std::string bytes : {"\x03",
                                    "a\x03"
                                    "b",
                                    "\x1b[1\x03", "\x1b[99;5u\x1b[99;5u"}) {
        const Decoded d = decode(bytes);
        EXPECT_TRUE(d.brk) << bytes;
        for (uint8_t k : d.keys)
            EXPECT_NE(k, 0x03);
    }
    // The break does not discard its neighbours: the keys typed before and after it stay in the
    // queue, in order.
    EXPECT_EQ(decode("a\x03"
                     "b")
                  .keys,
              (Codes{'a', 'b'}));
}

// For tests that need to choose the time of each step, which decode() fixes. The decoder and queue
// live through the whole test.
class Timing : public ::testing::Test {
  protected:
    KeyDecoder d;
    std::deque<uint8_t> q;
    bool brk = false;
    // Holds on to q and brk, so it must be declared after them.
    KeyQueue sink{q, brk};
    void feed(const std::string& s, int64_t t) {
        d.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), t, sink);
    }
    // Empties the queue, so that each check sees only the keys that came since the last one.
    Codes take() {
        Codes c(q.begin(), q.end());
        q.clear();
        return c;
    }
};

TEST_F(Timing, LoneEscapeWaitsForItsTimeoutOnly) {
    feed("\x1b", kT0);
    EXPECT_EQ(d.deadline_ns(), kT0 + KeyDecoder::kEscTimeoutNs);
    EXPECT_LE(KeyDecoder::kEscTimeoutNs, 100'000'000);
    // One nanosecond early must yield nothing, while the deadline itself already counts as
    // expired.
    d.expire(kT0 + KeyDecoder::kEscTimeoutNs - 1, sink);
    EXPECT_TRUE(take().empty());
    d.expire(kT0 + KeyDecoder::kEscTimeoutNs, sink);
    EXPECT_EQ(take(), Codes{0x1B});
    EXPECT_EQ(d.deadline_ns(), INT64_MAX);
}

TEST_F(Timing, EscapeThenALetterAfterTheTimeoutAreTwoKeys) {
    feed("\x1b", kT0);
    // The expiry has to come before the letter. Fed in one piece, the same two bytes are Alt-X: 0,
    // 0x2D.
    d.expire(kT0 + 2 * KeyDecoder::kEscTimeoutNs, sink);
    feed("x", kT0 + 2 * KeyDecoder::kEscTimeoutNs);
    EXPECT_EQ(take(), (Codes{0x1B, 'x'}));
}

TEST_F(Timing, SequenceSplitAcrossReadsIsStillOneKey) {
    for (const char* rest : {"[A", "A"}) {
        // The cut falls after ESC in the first pass and after ESC [ in the second. Both passes
        // share one decoder, so the first must leave nothing pending.
        feed(rest[0] == '[' ? "\x1b" : "\x1b[", kT0);
        feed(rest, kT0 + 1'000'000);
        // Runs at the time of the last feed: a finished sequence must not need the timeout to come
        // out.
        d.expire(kT0 + 1'000'000, sink);
        EXPECT_EQ(take(), ext(0x48)) << rest;
    }
}

TEST_F(Timing, DoubleEscapeIsTwoEscapes) {
    // Two ESC bytes may also begin a longer sequence, as in "\x1b\x1b[B" for Alt-Down, so it is
    // the timeout that shows they were two keys.
    feed("\x1b\x1b", kT0);
    d.expire(kT0 + KeyDecoder::kEscTimeoutNs, sink);
    EXPECT_EQ(take(), (Codes{0x1B, 0x1B}));
}

TEST_F(Timing, CutUtf8IsDroppedAtTheTimeout) {
    feed("\xe5", kT0);
    // 0xE5 opens a character of three bytes, so a cut character sets a deadline just as a lone ESC
    // does.
    EXPECT_NE(d.deadline_ns(), INT64_MAX);
    d.expire(kT0 + KeyDecoder::kEscTimeoutNs, sink);
    feed("\xb8\x85", kT0 + KeyDecoder::kEscTimeoutNs); // the rest, too late: not a character
    feed("z", kT0 + KeyDecoder::kEscTimeoutNs);
    EXPECT_EQ(take(), Codes{'z'});
}

TEST(Latin1Terminal, HighBytesAreIso8859Characters) {
    // With UTF-8 off a byte is its own code point: E9 is é, which is 0x82 in code page 437, and A0
    // is the no-break space, 0xFF there.
    EXPECT_EQ(decode("\xe9", false).keys, Codes{0x82});
    EXPECT_EQ(decode("\xa0", false).keys, Codes{0xFF});
    EXPECT_EQ(decode("\x85", false).keys, Codes{}); // C1 control
}

// Random bytes, random cuts: no crash, no hang, and the decoder always returns to rest.
TEST(Robustness, RandomInputLeavesTheDecoderSound) {
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 rng(42);
    // Fragments of real sequences and of a UTF-8 character. Purely random bytes would seldom get
    // far into a sequence.
    const std::string pieces[] = {"\x1b", "[",    "O", "1", ";", "5", "~", "A",    "\xe5", "\xb8",
                                  "\x85", "\xff", "u", "M", "$", "<", "?", "\x03", "a"};
    KeyDecoder d;
    std::deque<uint8_t> q;
    bool brk = false;
    KeyQueue sink(q, brk);
    int64_t t = kT0;
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        // From 0 to 11 parts, so empty feeds occur as well. About three parts in four come from
        // the list, and the rest are single random bytes.
        const int n = int(rng() % 12);
        for (int i = 0; i < n; ++i)
            s += rng() % 4 ? pieces[rng() % std::size(pieces)] : std::string(1, char(rng()));
        d.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), t, sink);
        // About one round in three moves on by the full timeout and the others by 1 ms, so input
        // is both settled between rounds and continued across them.
        t += rng() % 3 ? 1'000'000 : KeyDecoder::kEscTimeoutNs;
        d.expire(t, sink);
        q.clear();
    }
    // One more full timeout settles whatever the last round left pending, so the decoder must now
    // have no deadline.
    d.expire(t + KeyDecoder::kEscTimeoutNs, sink);
    EXPECT_EQ(d.deadline_ns(), INT64_MAX);
    // After all that, a plain sequence still decodes.
    q.clear();
    const std::string up = "\x1b[A";
    d.feed(reinterpret_cast<const uint8_t*>(up.data()), up.size(), t, sink);
    // No expire is needed before this check, because the final "A" completes the sequence.
    EXPECT_EQ(Codes(q.begin(), q.end()), ext(0x48));
}

} // namespace
} // namespace plat::term
