// Players' ratings: the Elo update after a decided game.
#include "rating.h"

#include <algorithm>
#include <cmath>

namespace xq {

RatingChange elo_after_win(int winner, int loser) {
    constexpr double K = 32.0;
    const double expected = 1.0 / (1.0 + std::pow(10.0, double(loser - winner) / 400.0));
    const int delta = int(std::lround(K * (1.0 - expected)));
    return {std::clamp(winner + delta, MIN_RATING, MAX_RATING),
            std::clamp(loser - delta, MIN_RATING, MAX_RATING)};
}

} // namespace xq
