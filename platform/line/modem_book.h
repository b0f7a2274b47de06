// The modem's phone book: lines "NUMBER HOST:PORT [telnet]", and what a dial string calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

struct Callee {
    std::string host;
    uint16_t port = 0;
    bool telnet = false;
};

struct BookEntry {
    std::string number; // as compared: lower case, without spaces, dashes and parentheses
    Callee callee;
};

// The entries of a phone book's text; blank lines and lines starting with '#' are skipped.
// Nothing, with a message naming the line, when a line is not an entry.
std::optional<std::vector<BookEntry>> parse_book(const std::string& text, std::string& error);

// What a dial string calls: its phone book entry, else HOST:PORT itself (raw TCP); nothing
// when it is neither.
std::optional<Callee> lookup_number(const std::vector<BookEntry>& book, const std::string& dialed);

} // namespace plat
