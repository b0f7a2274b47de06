// Verifiable text for the line: numbered lines whose every byte follows from their number and
// that end in a checksum, so that a line on the screen is either exactly right or not counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stress {

// Characters of one line as shown, without its CR LF: one screen row less two cells, so that
// a line never wraps and 21 of them fit in the terminal window below the greeting.
constexpr size_t kLineChars = 78;
constexpr size_t kLineBytes = kLineChars + 2;

// Line n: eight digits, a blank, printable filler drawn from n, a blank, four hex digits of
// the CRC-16 of everything before them.
std::string pattern_line(uint64_t n);
// Lines first..first+count-1, each with CR LF.
std::string pattern_lines(uint64_t first, uint64_t count);
// The number of the line a screen row shows, when the row holds exactly that line (trailing
// blanks aside); nothing for any other row.
std::optional<uint64_t> parse_pattern_line(std::string_view row);

// CRC-16 (polynomial 0x1021, start 0xFFFF) of the bytes.
uint16_t crc16(std::string_view bytes);

} // namespace stress
