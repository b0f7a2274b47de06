// Fuzz target: arbitrary contents of "pemra.cfg" through the configuration reader's parsing step,
// against a reading of the same text with the C library's strtol: the same five values or the
// same message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "common.h"
#include "config.h"

namespace {

struct Outcome {
    int32_t port, speed, parity, bits, stopbits;
    std::string message; // empty when the values are good
    bool operator==(const Outcome&) const = default;
};

[[noreturn]] void Finding(const std::string& what) {
    fprintf(stderr, "config fuzz: %s\n", what.c_str());
    std::abort();
}

std::string Describe(const Outcome& o) {
    return "{" + std::to_string(o.port) + " " + std::to_string(o.speed) + " " +
           std::to_string(o.parity) + " " + std::to_string(o.bits) + " " +
           std::to_string(o.stopbits) + " \"" + o.message + "\"}";
}

template <typename T> T Clamp(long v) {
    if (v < long(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v > long(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(v);
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The reading with strtol (base 0: sign, 0x hex, 0 octal, decimal; it stops where a number
// cannot go on). A stream's integer extraction differs in one place: "0x" with no hex digit
// after it is no number at all, where strtol reads the 0 alone.
class Reference {
  public:
    explicit Reference(std::string text) : text_(std::move(text)) {}

    bool number(long& value) {
        if (failed_) return false;
        const char* start = text_.c_str() + pos_;
        const char* p = start;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        if (*p == '+' || *p == '-') ++p;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && !IsHex(p[2])) return fail();
        char* end = nullptr;
        const long v = std::strtol(start, &end, 0);
        if (end == start) return fail();
        pos_ += size_t(end - start);
        value = v;
        return true;
    }

    bool letter(char& c) {
        if (failed_) return false;
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || (text_[pos_] >= '\t' && text_[pos_] <= '\r')))
            ++pos_;
        if (pos_ >= text_.size()) return fail();
        c = text_[pos_++];
        return true;
    }

  private:
    bool fail() {
        failed_ = true;
        return false;
    }
    std::string text_;
    size_t pos_ = 0;
    bool failed_ = false;
};

Outcome ReferenceOutcome(const std::string& text) {
    Outcome o{2, 9600, 0, 8, 1, ""};
    Reference r(text);
    long v = 0;
    char letter = 0;
    if (r.number(v)) o.port = Clamp<int16_t>(v);
    if (r.number(v)) o.speed = Clamp<int32_t>(v);
    r.letter(letter);
    if (r.number(v)) o.bits = Clamp<int16_t>(v);
    if (r.number(v)) o.stopbits = Clamp<int16_t>(v);
    if (o.port != 1 && o.port != 2) {
        o.message = "Error: unsupported comm port";
    } else if (letter != 'E' && letter != 'N' && letter != 'O') {
        o.message = "Error: unsupported parity state";
    } else {
        o.parity = letter == 'E' ? 24 : letter == 'O' ? 8 : 0;
        if (o.bits != 7 && o.bits != 8)
            o.message = "Error: unsupported data bits";
        else if (o.speed < 0 || o.speed == 1 || o.speed > 115200)
            o.message = "Error: unsupported speed";
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pemra;
    const std::string text(reinterpret_cast<const char*>(data), size);
    port = 2;
    speed = 9600;
    parity = 0;
    bits = 8;
    stopbits = 1;
    std::istringstream cfgfile(text);
    const char* message = ParseConfig(cfgfile);
    const Outcome got{port, speed, parity, bits, stopbits, message ? message : ""};
    const Outcome want = ReferenceOutcome(text);
    if (!(got == want)) Finding("read " + Describe(got) + ", strtol reads " + Describe(want));
    return 0;
}
