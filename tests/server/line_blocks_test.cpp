// The long lists' blocks: after any run of lines set, replaced and taken out, the pieces joined
// are the lines in key order; the pieces stay few; a change builds its own block's text again
// and leaves the others' texts as they were.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "lobby/line_blocks.h"

namespace xq::test {
namespace {

template <class Key> std::string joined(LineBlocks<Key>& blocks) {
    std::string out;
    for (const auto& piece : blocks.pieces())
        out += *piece;
    return out;
}

template <class Key> std::string joined(const std::map<Key, std::string>& lines) {
    std::string out;
    for (const auto& [key, line] : lines)
        out += line;
    return out;
}

int key_of(uint32_t n, int) {
    return int(n);
}
std::string key_of(uint32_t n, const std::string&) {
    // Keys of different lengths, so that the order is not the numbers' order.
    return std::to_string(n * 7919u % 1000u) + (n % 3 ? "x" : "");
}

// Grows to a thousand lines and shrinks to none, twice, through every way the blocks split and
// join, checking the text all the way.
template <class Key> void follows_a_model() {
    LineBlocks<Key> blocks;
    std::map<Key, std::string> model;
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        const bool growing = round % 2 == 0;
        for (int i = 0; i < 6000; ++i) {
            const Key key = key_of(uint32_t(rng() % 1200), Key());
            const uint32_t what = rng() % 10;
            if (what < (growing ? 7u : 3u)) {
                const std::string line = "line " + std::to_string(rng() % 100) + "\r\n";
                blocks.set(key, line);
                model[key] = line;
            } else {
                EXPECT_EQ(blocks.erase(key), model.erase(key) == 1);
            }
            if (i % 97 == 0 || i < 300) {
                ASSERT_EQ(joined(blocks), joined(model)) << "round " << round << ", step " << i;
                ASSERT_EQ(blocks.size(), model.size());
                EXPECT_LE(blocks.pieces().size(), 2 * model.size() / 32 + 1);
            }
        }
    }
    for (auto it = model.begin(); it != model.end(); it = model.erase(it))
        EXPECT_TRUE(blocks.erase(it->first));
    EXPECT_EQ(blocks.size(), 0u);
    EXPECT_TRUE(blocks.pieces().empty());
    EXPECT_FALSE(blocks.erase(key_of(1, Key())));
}

TEST(LineBlocks, JoinedPiecesAreTheLinesInKeyOrder) {
    follows_a_model<int>();
    follows_a_model<std::string>();
}

TEST(LineBlocks, AChangeBuildsOnlyItsOwnBlockAgain) {
    LineBlocks<int> blocks;
    for (int n = 0; n < 1000; ++n)
        blocks.set(n, "game " + std::to_string(n) + "\r\n");
    const auto before = blocks.pieces();
    ASSERT_GT(before.size(), 4u);
    const auto differing = [&] {
        const auto& after = blocks.pieces();
        std::set<const std::string*> old;
        for (const auto& p : before)
            old.insert(p.get());
        int n = 0;
        for (const auto& p : after)
            n += !old.count(p.get());
        return n;
    };
    blocks.set(500, "game 500\r\n"); // the same line again
    EXPECT_EQ(differing(), 0);
    blocks.set(500, "game 500, changed\r\n");
    EXPECT_EQ(differing(), 1);
    EXPECT_EQ(*before[0], *blocks.pieces()[0]);
}

} // namespace
} // namespace xq::test
