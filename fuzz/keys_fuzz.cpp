// Fuzz target: arbitrary bytes from the user's terminal through the key decoder. Cut into reads
// anywhere (except between CR and LF) they give the same keys as in one read; every 0 is
// followed by a scan code of the PC keyboard; once the ESC timeout has passed the decoder waits
// for nothing and a typed letter is that letter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "term/keys.h"

namespace {

using plat::term::KeyDecoder;
using plat::term::KeyQueue;

[[noreturn]] void Finding(const char* what) {
    fprintf(stderr, "keys fuzz: %s\n", what);
    std::abort();
}

// Scan codes of the PC keyboard's keys without a character: Alt with a letter, a digit, '-',
// '=', '[', Backspace or Enter; Shift-Tab; the NUL key; F1 to F12; the keypad's keys.
bool KnownScan(uint8_t s) {
    static constexpr struct {
        uint8_t lo, hi;
    } kRanges[] = {{0x03, 0x03}, {0x0E, 0x1A}, {0x1C, 0x1C}, {0x1E, 0x26},
                   {0x2C, 0x32}, {0x3B, 0x44}, {0x47, 0x49}, {0x4B, 0x4D},
                   {0x4F, 0x53}, {0x78, 0x83}, {0x85, 0x86}};
    for (const auto& r : kRanges)
        if (s >= r.lo && s <= r.hi) return true;
    return false;
}

void CheckKeys(const std::deque<uint8_t>& keys, size_t fed) {
    if (keys.size() > 2 * fed + 2) Finding("more keys than the bytes can make");
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != 0) continue;
        if (i + 1 == keys.size() || !KnownScan(keys[i + 1])) Finding("0 without a scan code");
        ++i;
    }
}

uint64_t Hash(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t rng = Hash(data, size) | 1;
    auto next = [&rng] {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return rng;
    };
    const bool utf8 = next() & 1;
    constexpr int64_t t0 = 1'000'000'000;

    // All at once.
    KeyDecoder whole(utf8);
    std::deque<uint8_t> whole_keys;
    bool whole_brk = false;
    KeyQueue whole_sink(whole_keys, whole_brk);
    whole.feed(data, size, t0, whole_sink);

    // The same bytes in reads of any length, at the same moment.
    KeyDecoder cut(utf8);
    std::deque<uint8_t> cut_keys;
    bool cut_brk = false;
    KeyQueue cut_sink(cut_keys, cut_brk);
    for (size_t at = 0; at < size;) {
        size_t n = 1 + next() % 8;
        if (n > size - at) n = size - at;
        while (at + n < size && data[at + n - 1] == '\r')
            ++n;
        cut.feed(data + at, n, t0, cut_sink);
        at += n;
    }
    if (cut_keys != whole_keys || cut_brk != whole_brk) Finding("cut reads give other keys");
    if (cut.deadline_ns() != whole.deadline_ns()) Finding("cut reads leave another state");

    // The pause after the last byte settles whatever waits.
    const int64_t deadline = whole.deadline_ns();
    if (deadline != INT64_MAX && deadline > t0 + KeyDecoder::kEscTimeoutNs)
        Finding("a wait longer than the ESC timeout");
    whole.expire(t0 + KeyDecoder::kEscTimeoutNs - 1, whole_sink);
    if (whole.deadline_ns() != deadline) Finding("settled before the timeout");
    whole.expire(t0 + KeyDecoder::kEscTimeoutNs, whole_sink);
    if (whole.deadline_ns() != INT64_MAX) Finding("still waiting after the timeout");
    CheckKeys(whole_keys, size);

    std::deque<uint8_t> after;
    bool brk = false;
    KeyQueue after_sink(after, brk);
    const uint8_t letter = 'q';
    whole.feed(&letter, 1, t0 + 2 * KeyDecoder::kEscTimeoutNs, after_sink);
    if (after.size() != 1 || after[0] != letter || brk)
        Finding("a letter after the pause is not it");
    return 0;
}
