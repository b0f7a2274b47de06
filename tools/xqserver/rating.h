// Players' ratings: the Elo update after a decided game.
#pragma once

namespace xq {

constexpr int DEFAULT_RATING = 1500;
constexpr int MIN_RATING = 1;
constexpr int MAX_RATING = 9999;

struct RatingChange {
    int winner;
    int loser;
};

// The new ratings of winner and loser (factor 32, rounded, kept within MIN..MAX).
RatingChange elo_after_win(int winner, int loser);

} // namespace xq
