// The line configuration: the five values and ReadConfig, which takes them from "pemra.cfg".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common.h"
#include "config.h"

namespace pemra {

int16_t port = 2;
int32_t speed = 9600;
int16_t parity = 0, bits = 8, stopbits = 1;

namespace {

bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// One integer field: blanks, an optional sign, then hex after 0x, octal after another leading
// 0, decimal otherwise; it ends at the first character that cannot continue it, which stays in
// the stream. The magnitude saturates, so no text can overflow. On failure (end of file, or no
// digit where one is needed) the stream is left failed and false is returned.
bool ReadNumber(std::istream& in, int64_t& value) {
    constexpr int64_t kLimit = int64_t(1) << 40; // far beyond any 32-bit value
    if (!in) return false;
    int c;
    while ((c = in.peek()) != EOF && IsBlank(c))
        in.get();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        in.get();
        c = in.peek();
    }
    int base = 10;
    int64_t magnitude = 0;
    bool digits = false;
    if (c == '0') {
        in.get();
        digits = true; // "0" alone is a number
        c = in.peek();
        if (c == 'x' || c == 'X') {
            in.get();
            base = 16;
            digits = false; // "0x" needs a hex digit after it
            c = in.peek();
        } else {
            base = 8;
        }
    }
    while (c != EOF && DigitValue(c) < base) {
        in.get();
        digits = true;
        if (magnitude < kLimit) magnitude = magnitude * base + DigitValue(c);
        c = in.peek();
    }
    if (!digits) {
        in.setstate(std::ios::failbit);
        return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// The parity letter: the first character that is not blank.
bool ReadLetter(std::istream& in, char& letter) {
    if (!in) return false;
    int c;
    while ((c = in.get()) != EOF && IsBlank(c)) {
    }
    if (c == EOF) {
        in.setstate(std::ios::failbit);
        return false;
    }
    letter = static_cast<char>(c);
    return true;
}

template <typename T> T Saturate(int64_t v) {
    if (v < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    if (v > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

[[noreturn]] void ConfigError(const char* message) {
    fputs(message, stdout);
    exit(1);
}

} // namespace

const char* ParseConfig(std::istream& cfgfile) {
    // All five extractions are attempted; after a failed one the rest change nothing. A value
    // outside 16 bits saturates, which the checks below refuse as they refuse any bad value.
    int64_t v = 0;
    char P = 0; // stays 0, a letter outside E, N and O, when it is never read
    if (ReadNumber(cfgfile, v)) port = Saturate<int16_t>(v);
    if (ReadNumber(cfgfile, v)) speed = Saturate<int32_t>(v);
    ReadLetter(cfgfile, P);
    if (ReadNumber(cfgfile, v)) bits = Saturate<int16_t>(v);
    if (ReadNumber(cfgfile, v)) stopbits = Saturate<int16_t>(v);

    if (port != 1 && port != 2) return "Error: unsupported comm port";
    switch (P) {
    case 'E': parity = 24; break;
    case 'N': parity = 0; break;
    case 'O': parity = 8; break;
    default: return "Error: unsupported parity state";
    }
    if (bits != 7 && bits != 8) return "Error: unsupported data bits";
    // 0 is left to the serial set-up, which refuses it; other speeds must give a divisor that a
    // UART can hold (1 to 65535).
    if (speed < 0 || speed == 1 || speed > 115200) return "Error: unsupported speed";
    return nullptr;
}

void ReadConfig() {
    std::ifstream cfgfile;
    std::error_code ec;
    // Only a file can be read as one: a directory, a pipe or a device counts as not openable
    // (a pipe would block the open, a device might never end).
    if (std::filesystem::is_regular_file("pemra.cfg", ec)) cfgfile.open("pemra.cfg", std::ios::in);
    if (!cfgfile.is_open()) return;
    const char* error = ParseConfig(cfgfile);
    cfgfile.close();
    if (error) ConfigError(error);
}

} // namespace pemra
