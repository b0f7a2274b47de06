// Watching numbered lines go by on the program's screen: its output fed to a terminal emulator
// a piece at a time, and after each piece every row that holds a whole line noted, so that a
// line counts as shown once any frame showed it intact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vterm_screen.h"

namespace stress {

class ScreenWatch {
  public:
    // Output is looked at after every kPiece bytes: a line stays on the screen for more than
    // a dozen frames at the fastest rate, and no burst the program can receive between two
    // frames scrolls the window by more than two thirds.
    static constexpr size_t kPiece = 1024;

    ScreenWatch() : screen_(80, 25) {}

    void feed(const std::string& output);
    const e2e::VtermScreen& screen() const { return screen_; }

    // Rows of the terminal window scanned for lines.
    static constexpr int kFirstRow = 1;
    static constexpr int kLastRow = 23;

    bool seen(uint64_t n) const { return n < seen_.size() && seen_[n]; }
    // The highest line number shown so far, -1 before the first.
    int64_t newest() const { return newest_; }
    uint64_t count() const { return count_; }
    // How many of the lines first..end-1 no frame showed; the first of them in first_missing.
    uint64_t missing(uint64_t first, uint64_t end, int64_t* first_missing = nullptr) const;

  private:
    void scan();

    e2e::VtermScreen screen_;
    std::vector<bool> seen_;
    int64_t newest_ = -1;
    uint64_t count_ = 0;
};

} // namespace stress
