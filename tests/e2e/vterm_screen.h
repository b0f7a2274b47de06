// What a terminal shows for a program's output: libvterm fed with the bytes, read back by cell.
#pragma once

#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

namespace e2e {

// Colour index of a cell when it is not a palette colour.
constexpr int kDefaultColour = -1; // the terminal's default foreground or background
constexpr int kRgbColour = -2;     // a direct colour outside the palette

// One cell; coordinates count from 1, as the program's console does.
struct Cell {
    std::string text; // the cell's characters as UTF-8; " " when blank, "" for the right half
                      // of a double-width character
    int width = 1;    // 2 for a double-width character, 0 for its right half
    int fg = kDefaultColour; // palette index as shown (reverse video applied)
    int bg = kDefaultColour;
    bool bold = false;
    bool reverse = false;
};

class VtermScreen {
  public:
    VtermScreen(int cols, int rows);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(const std::string& bytes);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    Cell cell(int col, int row) const;
    // The row as UTF-8, right halves of double-width characters left out, trailing blanks kept.
    std::string row_text(int row) const;
    // The row's text with trailing blanks removed.
    std::string row_trimmed(int row) const;
    // Every row, numbered, for failure messages.
    std::string dump() const;
    // True when some row contains text.
    bool contains(const std::string& text) const;

    int cursor_col() const;
    int cursor_row() const;
    bool cursor_visible() const { return cursor_visible_; }
    const std::string& title() const { return title_; }

    // What the terminal would have answered to the program's queries since the last call.
    std::string take_replies();

  private:
    friend struct VtermCallbacks;

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int cols_;
    int rows_;
    std::string title_;
    bool cursor_visible_ = true;
    std::string replies_;
};

} // namespace e2e
