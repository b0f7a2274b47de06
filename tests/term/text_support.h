// Text helpers for the terminal tests: UTF-8 decoding and column widths judged by glibc's
// wcwidth in the C.UTF-8 locale, independent of the code under test.
#pragma once

#include <string>
#include <string_view>

namespace textcheck {

// Code points of s; an empty result with ok false when s is not valid UTF-8.
std::u32string decode(std::string_view s, bool* ok = nullptr);
// Columns that s takes on a terminal; -1 when a code point has no width (controls).
int columns(std::string_view s);
// UTF-8 of one code point.
std::string encode(char32_t u);

} // namespace textcheck
