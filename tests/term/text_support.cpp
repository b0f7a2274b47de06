// UTF-8 decoding and wcwidth-based column counts for the terminal tests.
#include "text_support.h"

#include <clocale>
#include <cwchar>

namespace textcheck {

std::u32string decode(std::string_view s, bool* ok) {
    std::u32string out;
    if (ok) *ok = true;
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        int n = b < 0x80             ? 1
                : (b & 0xE0) == 0xC0 ? 2
                : (b & 0xF0) == 0xE0 ? 3
                : (b & 0xF8) == 0xF0 ? 4
                                     : 0;
        if (n == 0 || i + n > s.size()) {
            if (ok) *ok = false;
            return {};
        }
        char32_t u = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            const auto c = uint8_t(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                if (ok) *ok = false;
                return {};
            }
            u = (u << 6) | (c & 0x3F);
        }
        out += u;
        i += n;
    }
    return out;
}

int columns(std::string_view s) {
    static const bool locale_set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)locale_set;
    bool ok = false;
    const std::u32string cps = decode(s, &ok);
    if (!ok) return -1;
    int total = 0;
    for (char32_t u : cps) {
        const int w = ::wcwidth(wchar_t(u));
        if (w < 0) return -1;
        total += w;
    }
    return total;
}

std::string encode(char32_t u) {
    std::string s;
    if (u < 0x80) {
        s += char(u);
    } else if (u < 0x800) {
        s += char(0xC0 | (u >> 6));
        s += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        s += char(0xE0 | (u >> 12));
        s += char(0x80 | ((u >> 6) & 0x3F));
        s += char(0x80 | (u & 0x3F));
    } else {
        s += char(0xF0 | (u >> 18));
        s += char(0x80 | ((u >> 12) & 0x3F));
        s += char(0x80 | ((u >> 6) & 0x3F));
        s += char(0x80 | (u & 0x3F));
    }
    return s;
}

} // namespace textcheck
