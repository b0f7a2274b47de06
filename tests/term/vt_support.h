// A strict little terminal for the renderer's tests: it understands the sequences an
// xterm-like terminfo entry produces and reports anything else, raw control bytes included
// (a line feed, the index of a scroll, aside), and any wrap that would scroll.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt {

struct Cell {
    std::string text = " "; // one code point in UTF-8; "" for the right half of a wide glyph
    int fg = -1, bg = -1;   // ANSI colour numbers, -1 the terminal's default
    bool bold = false;
    bool wide_tail = false;
};

class Terminal {
  public:
    // xenl: after the last column the cursor waits to wrap until the next glyph; false: it
    // wraps at once.
    Terminal(int cols, int rows, bool xenl = true);

    // Interprets output; false (and error()) at the first thing a renderer must not send.
    bool feed(std::string_view bytes);
    const std::string& error() const { return error_; }

    const Cell& at(int col, int row) const { return cells_[size_t(row) * cols_ + col]; }
    int cursor_col() const { return col_; }
    int cursor_row() const { return row_; }
    int bells() const { return bells_; }
    int scrolls() const { return scrolls_; } // lines scrolled out of a region
    int wraps() const { return wraps_; }     // glyphs sent on to the next row by a waiting wrap
    int margin_top() const { return top_; }
    int margin_bottom() const { return bottom_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool keypad_application() const { return keypad_application_ && cursor_keys_application_; }
    // Text of one row, wide tails left out.
    std::string row_text(int row) const;

  private:
    bool fail(std::string why);
    bool print(char32_t u);
    bool wrap();
    bool csi(char private_mark, const std::vector<int>& params, char final);
    void blank(int col, int row);
    void scroll_region_up(int n);

    int cols_, rows_;
    std::vector<Cell> cells_;
    int col_ = 0, row_ = 0;
    int top_ = 0, bottom_ = 0; // scroll margins
    int scrolls_ = 0, wraps_ = 0;
    bool xenl_ = true;
    bool index_ok_ = false; // margins were just set: a line feed is an index
    bool pending_wrap_ = false;
    bool autowrap_ = true;
    bool cursor_visible_ = true;
    bool keypad_application_ = false, cursor_keys_application_ = false;
    int fg_ = -1, bg_ = -1;
    bool bold_ = false;
    int bells_ = 0;
    std::string error_;

    enum class State { Ground, Esc, EscCharset, Csi, Utf8 } state_ = State::Ground;
    std::string seq_;
    char32_t cp_ = 0;
    int utf8_left_ = 0;
    bool after_sgr0_ = false; // SI is accepted only as the tail of a reset
};

} // namespace vt
