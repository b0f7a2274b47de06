// The 80x25 text screen: character and attribute cells, the active window, the cursor and the
// current attribute. Pure logic, the one truth that every view of the screen reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

class Screen {
  public:
    static constexpr int kCols = 80;
    static constexpr int kRows = 25;

    Screen() { reset(); }
    void reset();

    // Console operations; window coordinates count from 1.
    void window(int left, int top, int right, int bottom) {
        if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom)
            return;
        left_ = left - 1;
        top_ = top - 1;
        right_ = right - 1;
        bottom_ = bottom - 1;
        col_ = left_;
        row_ = top_;
    }
    void textcolor(int color) { attr_ = uint8_t((attr_ & 0xF0) | (color & 0x0F)); }
    void textbackground(int color) { attr_ = uint8_t((attr_ & 0x8F) | ((color & 0x07) << 4)); }
    void clrscr();
    void gotoxy(int x, int y) {
        if (x < 1 || y < 1 || x > right_ - left_ + 1 || y > bottom_ - top_ + 1) return;
        col_ = left_ + x - 1;
        row_ = top_ + y - 1;
    }
    int wherex() const { return col_ - left_ + 1; }
    int wherey() const { return row_ - top_ + 1; }
    // One byte by the console's rules. A printable byte inside the window that does not end
    // the row (what received text mostly is) is stored here; everything else out of line.
    void put(uint8_t byte) {
        if (byte > '\r' && row_ >= top_ && row_ <= bottom_ && col_ >= left_ && col_ < right_)
            [[likely]] {
            cells_[row_][col_++] = Cell{byte, attr_};
            ++version_;
            return;
        }
        put_slow(byte);
    }
    void write(const char* bytes, size_t n) { // n bytes, NULs included
        for (size_t i = 0; i < n; ++i)
            put(uint8_t(bytes[i]));
    }
    bool gettext(int left, int top, int right, int bottom, void* buffer) const;

    // Teletype output of the BIOS, used for standard output and standard error shown on the
    // screen: whole screen, keeps each cell's attribute, scrolls the screen at the bottom.
    void tty_put(uint8_t byte);

    // Direct cell access (0-based absolute coordinates), for the display system and views.
    Cell& at(int col, int row) { return cells_[row][col]; }
    const Cell& at(int col, int row) const { return cells_[row][col]; }
    void touch() { ++version_; }
    // The bell, as a BEL written to the screen rings it.
    void ring() { ++bells_; }

    uint8_t attr() const { return attr_; }
    int cursor_col() const { return col_; } // 0-based absolute
    int cursor_row() const { return row_; }
    int win_left() const { return left_; } // 0-based absolute, inclusive
    int win_top() const { return top_; }
    int win_right() const { return right_; }
    int win_bottom() const { return bottom_; }
    uint64_t version() const { return version_; }
    uint64_t bells() const { return bells_; }

  private:
    void put_slow(uint8_t byte);
    void scroll_window_up();

    Cell cells_[kRows][kCols];
    int left_ = 0, top_ = 0, right_ = kCols - 1, bottom_ = kRows - 1;
    int col_ = 0, row_ = 0;
    uint8_t attr_ = 0x07;
    uint64_t version_ = 0;
    uint64_t bells_ = 0;
};

} // namespace plat
