// The strict test terminal: cursor addressing, clearing, colours, wide glyphs that erase what
// they overlap, scroll margins, the wrap, and glibc's wcwidth (C.UTF-8) as the judge of every
// glyph's width.
#include "vt_support.h"

#include <clocale>
#include <cwchar>

#include "text_support.h"

namespace vt {

namespace {
int width_of(char32_t u) {
    static const bool locale_set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)locale_set;
    return ::wcwidth(wchar_t(u));
}

} // namespace

Terminal::Terminal(int cols, int rows, bool xenl)
    : cols_(cols), rows_(rows), cells_(size_t(cols) * rows), bottom_(rows - 1), xenl_(xenl) {}

bool Terminal::fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
}

std::string Terminal::row_text(int row) const {
    std::string s;
    for (int c = 0; c < cols_; ++c)
        if (!at(c, row).wide_tail) s += at(c, row).text;
    return s;
}

void Terminal::blank(int col, int row) {
    Cell& c = cells_[size_t(row) * cols_ + col];
    c = Cell{};
    c.fg = fg_;
    c.bg = bg_;
}

// The rows of the region move up; those that come in are blank in the current colours (bce).
void Terminal::scroll_region_up(int n) {
    for (int i = 0; i < n; ++i) {
        for (int r = top_; r < bottom_; ++r)
            for (int c = 0; c < cols_; ++c)
                cells_[size_t(r) * cols_ + c] = cells_[size_t(r + 1) * cols_ + c];
        for (int c = 0; c < cols_; ++c)
            blank(c, bottom_);
        ++scrolls_;
    }
}

// The cursor to column 0 of the next row. A wrap on the bottom margin or the screen's last row
// would scroll: the renderer never lets one happen.
bool Terminal::wrap() {
    pending_wrap_ = false;
    if (row_ == bottom_) return fail("a wrap on the bottom margin (the region would scroll)");
    if (row_ == rows_ - 1) return fail("a wrap on the last row (the screen would scroll)");
    ++row_;
    col_ = 0;
    return true;
}

bool Terminal::print(char32_t u) {
    const int w = width_of(u);
    if (w < 1 || w > 2) return fail("glyph without a width: U+" + std::to_string(unsigned(u)));
    if (pending_wrap_) {
        if (!wrap()) return false;
        ++wraps_;
    }
    if (col_ + w > cols_) return fail("wide glyph in the last column");
    auto cell = [&](int c) -> Cell& { return cells_[size_t(row_) * cols_ + c]; };
    // Writing over either half of a wide glyph erases the other half.
    for (int c = col_; c < col_ + w; ++c) {
        if (cell(c).wide_tail && c > 0) blank(c - 1, row_);
        if (!cell(c).wide_tail && c + 1 < cols_ && cell(c + 1).wide_tail) blank(c + 1, row_);
    }
    index_ok_ = false;
    Cell& head = cell(col_);
    head = Cell{textcheck::encode(u), fg_, bg_, bold_, false};
    if (w == 2) cell(col_ + 1) = Cell{"", fg_, bg_, bold_, true};
    col_ += w;
    if (col_ >= cols_) {
        col_ = cols_ - 1;
        pending_wrap_ = autowrap_;
        if (pending_wrap_ && !xenl_) return wrap();
    }
    return true;
}

bool Terminal::csi(char mark, const std::vector<int>& p, char final) {
    auto arg = [&](size_t i, int def) { return i < p.size() && p[i] > 0 ? p[i] : def; };
    if (mark == '?') {
        if (final == 'c') return true; // the Linux console's cursor shape, part of cnorm
        if (final != 'h' && final != 'l') return fail("private sequence");
        for (int n : p) {
            if (n == 25)
                cursor_visible_ = final == 'h';
            else if (n == 7)
                autowrap_ = final == 'h';
            else if (n == 1)
                cursor_keys_application_ = final == 'h';
            else if (n != 12)
                return fail("private mode " + std::to_string(n));
        }
        return true;
    }
    if (mark != 0) return fail("private marker");
    switch (final) {
    case 'H':
        row_ = arg(0, 1) - 1;
        col_ = arg(1, 1) - 1;
        if (row_ >= rows_ || col_ >= cols_) return fail("cursor address off the screen");
        pending_wrap_ = false;
        return true;
    case 'G':
        col_ = arg(0, 1) - 1;
        pending_wrap_ = false;
        return col_ < cols_ || fail("column off the screen");
    case 'C':
    case 'D': // where the cursor waits to wrap its column is not certain: no relative move
        if (pending_wrap_) return fail("a relative move past the right margin");
        col_ += final == 'C' ? arg(0, 1) : -arg(0, 1);
        return (col_ >= 0 && col_ < cols_) || fail("relative move off the screen");
    case 'r': // scroll margins; the cursor goes home
        top_ = arg(0, 1) - 1;
        bottom_ = arg(1, rows_) - 1;
        if (top_ >= bottom_ || bottom_ >= rows_) return fail("scroll margins");
        index_ok_ = true;
        row_ = col_ = 0;
        pending_wrap_ = false;
        return true;
    case 'S': // scroll up within the margins
        scroll_region_up(arg(0, 1));
        return true;
    case 'J': {
        const int mode = p.empty() ? 0 : p[0];
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < cols_; ++c)
                if (mode == 2 || r > row_ || (r == row_ && c >= col_)) blank(c, r);
        return true;
    }
    case 'm': {
        std::vector<int> q = p.empty() ? std::vector<int>{0} : p;
        for (size_t i = 0; i < q.size(); ++i) {
            const int n = q[i] < 0 ? 0 : q[i];
            if (n == 0)
                fg_ = bg_ = -1, bold_ = false;
            else if (n == 1)
                bold_ = true;
            else if (n >= 30 && n <= 37)
                fg_ = n - 30;
            else if (n >= 90 && n <= 97)
                fg_ = n - 90 + 8;
            else if (n >= 40 && n <= 47)
                bg_ = n - 40;
            else if (n == 39)
                fg_ = -1;
            else if (n == 49)
                bg_ = -1;
            else
                return fail("SGR " + std::to_string(n));
        }
        after_sgr0_ = q.size() == 1 && q[0] <= 0;
        return true;
    }
    case 'h':
    case 'l':
        if (p.size() == 1 && p[0] == 34) return true; // tmux's cursor style in cnorm
        return fail("mode");
    default: return fail(std::string("CSI final ") + final);
    }
}

bool Terminal::feed(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto b = uint8_t(ch);
        switch (state_) {
        case State::Ground:
            if (b == 0x1B) {
                state_ = State::Esc;
                continue;
            }
            if (b == 0x07) {
                ++bells_;
                continue;
            }
            if (b == 0x0F && after_sgr0_) continue;
            after_sgr0_ = false;
            // The index of a scroll: a line feed on the bottom margin after the margins were
            // set, before any text. Any other line feed is a raw control.
            if (b == '\n' && index_ok_ && row_ == bottom_) {
                pending_wrap_ = false;
                scroll_region_up(1);
                continue;
            }
            if (b < 0x20 || b == 0x7F)
                return fail("raw control byte 0x" + std::to_string(unsigned(b)));
            if (b < 0x80) {
                if (!print(b)) return false;
                continue;
            }
            if (b >= 0xC2 && b <= 0xDF)
                cp_ = b & 0x1F, utf8_left_ = 1;
            else if (b >= 0xE0 && b <= 0xEF)
                cp_ = b & 0x0F, utf8_left_ = 2;
            else if (b >= 0xF0 && b <= 0xF4)
                cp_ = b & 0x07, utf8_left_ = 3;
            else
                return fail("invalid UTF-8");
            state_ = State::Utf8;
            continue;
        case State::Utf8:
            if ((b & 0xC0) != 0x80) return fail("cut UTF-8");
            cp_ = (cp_ << 6) | (b & 0x3F);
            if (--utf8_left_ > 0) continue;
            state_ = State::Ground;
            if (cp_ >= 0x80 && cp_ < 0xA0) return fail("C1 control");
            if (!print(cp_)) return false;
            continue;
        case State::Esc:
            after_sgr0_ = false;
            if (b == '[') {
                state_ = State::Csi;
                seq_.clear();
                continue;
            }
            if (b == '(') {
                state_ = State::EscCharset;
                continue;
            }
            if (b == '=' || b == '>') {
                keypad_application_ = b == '=';
                state_ = State::Ground;
                continue;
            }
            return fail("ESC " + std::string(1, char(b)));
        case State::EscCharset:
            state_ = State::Ground;
            if (b != 'B') return fail("character set other than ASCII");
            continue;
        case State::Csi:
            if (b >= 0x40 && b <= 0x7E) {
                state_ = State::Ground;
                char mark = 0;
                std::string body = seq_;
                if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=')) {
                    mark = body[0];
                    body.erase(0, 1);
                }
                std::vector<int> params;
                int cur = -1;
                for (char c : body) {
                    if (c >= '0' && c <= '9')
                        cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
                    else if (c == ';')
                        params.push_back(cur), cur = -1;
                    else
                        return fail("CSI parameter byte");
                }
                if (!body.empty()) params.push_back(cur);
                if (!csi(mark, params, char(b))) return false;
                continue;
            }
            if (b < 0x20 || b > 0x7E || seq_.size() > 32) return fail("broken CSI");
            seq_ += char(b);
            continue;
        }
    }
    return true;
}

} // namespace vt
