// The built-in opponent's levels 1 to 8: how strong the engine plays and how long it may think.
#pragma once

#include <cstdint>

namespace xq {

struct EngineLevel {
    int skill;       // the engine's "Skill Level" option, 0 (weakest) to 20
    int64_t move_ms; // its time for a move
};

// The row of the level table for a level from 1 to 8 (others are brought into that range).
EngineLevel engine_level(int level);

} // namespace xq
