// The command parser: first word (any case) names the command; a lone move text is a move.
#include "command.h"

#include "text.h"

namespace xq {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Splits off the first word; `rest` is what follows, trimmed.
std::string_view first_word(std::string_view s, std::string_view& rest) {
    size_t n = 0;
    while (n < s.size() && !blank(s[n]))
        ++n;
    rest = trim(s.substr(n));
    return s.substr(0, n);
}

// A game number: 1 to 32767, plain digits.
int game_number(std::string_view s) {
    if (s.empty() || s.size() > 5) return 0;
    int n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= 32767 ? n : 0;
}

// A stored game's id or a count: 1 to 999999999, plain digits.
int positive(std::string_view s) {
    if (s.empty() || s.size() > 9) return 0;
    int n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

Command usage(std::string_view text) {
    return {Cmd::USAGE, {}, std::string(text), 0};
}

} // namespace

bool valid_handle(std::string_view h) {
    if (h.empty() || h.size() > MAX_HANDLE) return false;
    for (const char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

Command parse_command(std::string_view line) {
    line = trim(line);
    if (line.empty()) return {};
    if (const auto m = parse_move_text(line)) return {Cmd::MOVE, *m, {}, 0};
    std::string_view rest;
    const std::string word = lower(first_word(line, rest));
    if (word == "help" || word == "?") return {Cmd::HELP};
    if (word == "who") return {Cmd::WHO};
    if (word == "games") return {Cmd::GAMES};
    if (word == "play") return {Cmd::PLAY};
    if (word == "resign") return {Cmd::RESIGN};
    if (word == "quit" || word == "exit") return {Cmd::QUIT};
    if (word == "match") {
        if (!valid_handle(rest)) return usage("match HANDLE");
        return {Cmd::MATCH, {}, std::string(rest), 0};
    }
    if (word == "accept") {
        if (!rest.empty() && !valid_handle(rest)) return usage("accept [HANDLE]");
        return {Cmd::ACCEPT, {}, std::string(rest), 0};
    }
    if (word == "observe" || word == "ob") {
        const int n = game_number(rest);
        if (!n) return usage("observe N (a game number; again to stop)");
        return {Cmd::OBSERVE, {}, {}, n};
    }
    if (word == "say") {
        if (rest.empty()) return usage("say TEXT");
        return {Cmd::SAY, {}, std::string(rest), 0};
    }
    if (word == "passwd") {
        if (!rest.empty()) return usage("passwd (then the old password and the new one)");
        return {Cmd::PASSWD};
    }
    if (word == "history") {
        if (!rest.empty() && !valid_handle(rest)) return usage("history [HANDLE]");
        return {Cmd::HISTORY, {}, std::string(rest), 0};
    }
    if (word == "pgn" || word == "examine") {
        const int id = positive(rest);
        if (!id) return usage(word + " ID (a number from history)");
        return {word == "pgn" ? Cmd::PGN : Cmd::EXAMINE, {}, {}, id};
    }
    if (word == "next") {
        const int k = rest.empty() ? 1 : positive(rest);
        if (!k) return usage("next [K] (a number of moves)");
        return {Cmd::NEXT, {}, {}, k};
    }
    if (word == "done") {
        if (!rest.empty()) return usage("done");
        return {Cmd::DONE};
    }
    if (word == "set") {
        std::string_view value;
        const std::string name = lower(first_word(rest, value));
        if (name.empty() || value.empty()) return usage("set NAME VALUE");
        return {Cmd::SET, {}, name + " " + lower(value), 0};
    }
    return {Cmd::UNKNOWN, {}, printable(first_word(line, rest), 20), 0};
}

} // namespace xq
