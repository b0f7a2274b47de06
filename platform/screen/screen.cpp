// The text screen's rules: windows, cursor movement, wrapping and the early-keeping scroll.
#include "screen/screen.h"

#include <cstring>

namespace plat {

void Screen::reset() {
    for (auto& row : cells_)
        for (auto& c : row)
            c = Cell{};
    left_ = top_ = 0;
    right_ = kCols - 1;
    bottom_ = kRows - 1;
    col_ = row_ = 0;
    attr_ = 0x07;
    ++version_;
}

void Screen::clrscr() {
    for (int r = top_; r <= bottom_; ++r)
        for (int c = left_; c <= right_; ++c)
            cells_[r][c] = Cell{' ', attr_};
    col_ = left_;
    row_ = top_;
    ++version_;
}

// Rows move up by one; the last row keeps its characters. A one-row window is left alone.
void Screen::scroll_window_up() {
    if (bottom_ == top_) return;
    const size_t width = size_t(right_ - left_ + 1) * sizeof(Cell);
    for (int r = top_; r < bottom_; ++r)
        std::memmove(&cells_[r][left_], &cells_[r + 1][left_], width);
    ++version_;
}

void Screen::put_slow(uint8_t byte) {
    switch (byte) {
    case '\r': col_ = left_; return;
    case '\n': ++row_; break;
    case '\b':
        if (col_ > left_) --col_;
        return;
    case '\a': ++bells_; return;
    default:
        if (row_ >= top_ && row_ <= bottom_ && col_ >= left_ && col_ <= right_) {
            cells_[row_][col_] = Cell{byte, attr_};
            ++version_;
        }
        if (++col_ > right_) {
            col_ = left_;
            ++row_;
        }
        break;
    }
    if (row_ > bottom_) {
        scroll_window_up();
        row_ = bottom_;
    }
}

bool Screen::gettext(int left, int top, int right, int bottom, void* buffer) const {
    if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int r = top - 1; r < bottom; ++r)
        for (int c = left - 1; c < right; ++c) {
            *out++ = cells_[r][c].ch;
            *out++ = cells_[r][c].attr;
        }
    return true;
}

void Screen::tty_put(uint8_t byte) {
    if (col_ < 0 || col_ >= kCols) col_ = 0;
    if (row_ < 0 || row_ >= kRows) row_ = kRows - 1;
    switch (byte) {
    case '\r': col_ = 0; return;
    case '\n': ++row_; break;
    case '\b':
        if (col_ > 0) --col_;
        return;
    case '\a': ++bells_; return;
    default:
        cells_[row_][col_].ch = byte;
        ++version_;
        if (++col_ >= kCols) {
            col_ = 0;
            ++row_;
        }
        break;
    }
    if (row_ >= kRows) {
        std::memmove(&cells_[0][0], &cells_[1][0], sizeof(Cell) * kCols * (kRows - 1));
        for (auto& c : cells_[kRows - 1])
            c = Cell{' ', 0x07};
        row_ = kRows - 1;
        ++version_;
    }
}

} // namespace plat
