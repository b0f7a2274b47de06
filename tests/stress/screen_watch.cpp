// Noting the numbered lines that each piece of the program's output leaves on the screen.
#include "screen_watch.h"

#include <algorithm>

#include "pattern.h"

namespace stress {

void ScreenWatch::feed(const std::string& output) {
    // Pieces are cut afresh on each call, so 2500 bytes are scanned after 1024, 2048 and 2500.
    for (size_t at = 0; at < output.size(); at += kPiece) {
        screen_.feed(output.substr(at, kPiece));
        scan();
    }
}

void ScreenWatch::scan() {
    for (int row = kFirstRow; row <= kLastRow; ++row) {
        const auto n = parse_pattern_line(screen_.row_text(row));
        if (!n) continue;
        if (*n >= seen_.size()) seen_.resize(std::max<size_t>(*n + 1, seen_.size() * 2), false);
        // A line stays on screen through many scans but counts once.
        if (!seen_[*n]) {
            seen_[*n] = true;
            ++count_;
        }
        newest_ = std::max<int64_t>(newest_, int64_t(*n));
    }
}

uint64_t ScreenWatch::missing(uint64_t first, uint64_t end, int64_t* first_missing) const {
    uint64_t count = 0;
    if (first_missing) *first_missing = -1;
    for (uint64_t n = first; n < end; ++n) {
        if (seen(n)) continue;
        // The count rises even when first_missing is null, because the increment is tested first.
        if (count++ == 0 && first_missing) *first_missing = int64_t(n);
    }
    return count;
}

} // namespace stress
