// Small text helpers for the server's messages: printf-style formatting into a string, and
// quoting of what users typed so that it cannot disturb anyone's terminal.
#pragma once

#include <string>
#include <string_view>

namespace xq {

std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text a user typed, fit to show others: control bytes become '?', at most max bytes.
std::string printable(std::string_view text, size_t max);

// Lower-case ASCII, for comparing handles.
std::string lower(std::string_view text);

} // namespace xq
