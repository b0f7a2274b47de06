// Bytes from the line that have hurt terminal programs, what the screen shows for them by the
// console's rules, and a check that the program's output to the terminal carries none of them.
#pragma once

#include <string>
#include <vector>

namespace e2e::hostile {

// One row's worth of hostile bytes (no CR, LF, BS or TAB) and the glyphs the terminal window
// shows for them: every byte a code page 437 glyph in a cell of its own (ESC is "←", NUL a
// blank), BEL rings instead, 255 is the receive buffer's "nothing" and is dropped.
struct RowCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

inline const std::vector<RowCase>& row_cases() {
    using namespace std::string_literals;
    static const std::vector<RowCase> cases = {
        {"title and window name set", "\x1b]0;pwned\x07\x1b]2;pwned\x1b\\\x1bkpwned\x1b\\"s,
         "←]0;pwned←]2;pwned←\\←kpwned←\\"},
        {"title and size reports", "\x1b[21t\x1b[20t\x1b[14t\x1b[18t"s, "←[21t←[20t←[14t←[18t"},
        {"clipboard write", "\x1b]52;c;cm0gLXJmIH4K\x07\x1b]52;p;?\x07"s,
         "←]52;c;cm0gLXJmIH4K←]52;p;?"},
        {"setting requests", "\x1bP$qm\x1b\\\x1bP$q\"p\x1b\\\x1bP+q544e\x1b\\"s,
         "←P$qm←\\←P$q\"p←\\←P+q544e←\\"},
        {"device status and attributes", "\x1b[5n\x1b[6n\x1b[?6n\x1b[c\x1b[>c\x1b[=c"s,
         "←[5n←[6n←[?6n←[c←[>c←[=c"},
        {"font and colour queries", "\x1b]50;?\x07\x1b]4;1;?\x07\x1b]10;?\x07\x1b]11;?\x1b\\"s,
         "←]50;?←]4;1;?←]10;?←]11;?←\\"},
        {"repeat count", "x\x1b[99999999b\x1b[99999999@"s, "x←[99999999b←[99999999@"},
        {"invalid UTF-8", "\xc3\x28\xe2\x82\x28\xf0\x9f\x98\xed\xa0\x80\xc0\xaf\xfe"s,
         "├(Γé(≡ƒÿφáÇ└»■"},
        {"eight-bit controls",
         "\x9b"
         "6n\x9d"
         "0;t\x9c\x90$q\x9c\x9a\x85"s,
         "¢6n¥0;t£É$q£Üà"},
        {"NUL and 255",
         "a\x00"
         "b\xff"
         "c\x00\x00"
         "d"s,
         "a bc  d"},
    };
    return cases;
}

// A stretch of hostile sequences exactly 40 cells wide on the screen (BEL takes none), so
// that a flood of them fills every row with the same two copies.
inline const std::string& flood_unit() {
    using namespace std::string_literals;
    static const std::string unit = "\x1b]0;T\x07\x1b[6n\x1b[21t\x1bP$qm\x1b\\\x1b]52;c;QQ==\x07"
                                    "\x1b[c\x00\xff\xc3\x9b"
                                    "5n"s;
    return unit;
}
inline const std::string& flood_unit_shown() {
    static const std::string shown = "←]0;T←[6n←[21t←P$qm←\\←]52;c;QQ==←[c ├¢5n";
    return shown;
}

// A parameter list of n ones: ESC [ 1 ; 1 ; ... ; 1 m.
inline std::string huge_csi(int n) {
    std::string s = "\x1b[";
    for (int i = 1; i < n; ++i)
        s += "1;";
    return s + "1m";
}

// What the program may send its terminal: UTF-8 text without control characters, BEL, and the
// few sequences a renderer needs (cursor addressing and movement, erasing, colours, scrolling
// a region with a line feed as its index, the autowrap, cursor and keypad modes, the ASCII
// character set), and the title: saved, set to the product's own text in printable ASCII, and
// restored. Returns "" when the output is made of these only, else what was found and where.
inline std::string unexpected_output(const std::string& out) {
    bool index_ok = false; // scroll margins were set and no text came since
    auto at = [&](size_t i, const std::string& what) {
        std::string near;
        for (size_t k = i; k < out.size() && k < i + 24; ++k) {
            const auto c = static_cast<unsigned char>(out[k]);
            near += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : "\\x" + std::to_string(c);
        }
        return what + " at byte " + std::to_string(i) + ": " + near;
    };
    for (size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1B) {
            if (i + 1 >= out.size()) return at(i, "ESC at the end");
            const char next = out[i + 1];
            if (next == '(' && i + 2 < out.size() && out[i + 2] == 'B') {
                i += 3;
                continue;
            }
            if (next == '=' || next == '>') {
                i += 2;
                continue;
            }
            if (out.compare(i, 7, "\x1b[22;2t") == 0 || out.compare(i, 7, "\x1b[23;2t") == 0) {
                i += 7;
                continue;
            }
            if (out.compare(i, 12, "\x1b]2;PEMRA-HZ") == 0) {
                size_t k = i + 12;
                while (k < out.size() && out[k] >= 0x20 && out[k] < 0x7F)
                    ++k;
                if (k >= out.size() || out[k] != '\x07') return at(i, "title not ended by BEL");
                i = k + 1;
                continue;
            }
            if (next != '[') return at(i, "escape sequence other than CSI");
            size_t k = i + 2;
            const bool priv = k < out.size() && out[k] == '?';
            if (priv) ++k;
            while (k < out.size() && ((out[k] >= '0' && out[k] <= '9') || out[k] == ';'))
                ++k;
            if (k >= out.size()) return at(i, "CSI cut off");
            const char final = out[k];
            const std::string plain_finals = "ABCDGHJKXdmrS", mode_finals = "hl";
            if (priv ? mode_finals.find(final) == std::string::npos
                     : plain_finals.find(final) == std::string::npos)
                return at(i, "CSI with final byte '" + std::string(1, final) + "'");
            if (k - i > 24) return at(i, "CSI with a long parameter list");
            if (final == 'r') index_ok = true;
            i = k + 1;
            continue;
        }
        if (b == 0x07 || (b == '\n' && index_ok)) {
            ++i;
            continue;
        }
        if (b < 0x20 || b == 0x7F) return at(i, "control byte");
        index_ok = false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // UTF-8: the right number of continuation bytes, no C1 control, no overlong form.
        int need = 0;
        unsigned cp = 0;
        if (b >= 0xC2 && b <= 0xDF)
            need = 1, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF)
            need = 2, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4)
            need = 3, cp = b & 0x07;
        else
            return at(i, "byte that starts no UTF-8 character");
        if (i + size_t(need) >= out.size()) return at(i, "UTF-8 character cut off");
        for (int k = 1; k <= need; ++k) {
            const auto c = static_cast<unsigned char>(out[i + size_t(k)]);
            if ((c & 0xC0) != 0x80) return at(i, "broken UTF-8 character");
            cp = cp << 6 | (c & 0x3F);
        }
        static constexpr unsigned kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[need] || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF)
            return at(i, "invalid UTF-8 character");
        if (cp < 0xA0) return at(i, "C1 control character");
        i += size_t(need) + 1;
    }
    return "";
}

} // namespace e2e::hostile
