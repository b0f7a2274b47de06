// Numbered, self-checking lines for the line tests.
#include "pattern.h"

#include <cstdio>

namespace stress {

uint16_t crc16(std::string_view bytes) {
    uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc = uint16_t(crc ^ (b << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string pattern_line(uint64_t n) {
    char head[16];
    snprintf(head, sizeof head, "%08llu ", static_cast<unsigned long long>(n % 100000000));
    std::string line = head;
    // Filler from a small generator seeded by the number: neighbouring lines differ in every
    // position, so a dropped or doubled byte shifts the rest of the row out of step.
    uint64_t state = n * 0x9E3779B97F4A7C15ull + 1;
    while (line.size() < kLineChars - 5) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        line += char(0x21 + ((state * 0x2545F4914F6CDD1Dull) >> 33) % 94);
    }
    char tail[8];
    snprintf(tail, sizeof tail, " %04X", crc16(line));
    return line + tail;
}

std::string pattern_lines(uint64_t first, uint64_t count) {
    std::string out;
    out.reserve(count * kLineBytes);
    for (uint64_t n = first; n < first + count; ++n)
        out += pattern_line(n) + "\r\n";
    return out;
}

std::optional<uint64_t> parse_pattern_line(std::string_view row) {
    while (!row.empty() && row.back() == ' ')
        row.remove_suffix(1);
    if (row.size() != kLineChars) return std::nullopt;
    uint64_t n = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (row[i] < '0' || row[i] > '9') return std::nullopt;
        n = n * 10 + uint64_t(row[i] - '0');
    }
    if (pattern_line(n) != row) return std::nullopt;
    return n;
}

} // namespace stress
