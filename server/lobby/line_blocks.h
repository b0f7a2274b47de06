// A long list's lines (who, games) in key order, kept in blocks whose joined texts are built once
// and shared until one of their lines changes: a change costs one block's text, not the whole
// list's, and the list goes out as a few dozen shared pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xq {

template <class Key> class LineBlocks {
  public:
    using Piece = std::shared_ptr<const std::string>;

    // Sets key's line; a new key's line goes in its place in the order.
    void set(const Key& key, std::string line) {
        if (blocks_.empty()) blocks_.emplace_back();
        const size_t b = blocks_.size() == 1 ? 0 : block_of(key);
        auto& lines = blocks_[b].lines;
        const auto it = find_in(lines, key);
        if (it != lines.end() && it->first == key) {
            if (it->second == line) return;
            it->second = std::move(line);
        } else {
            lines.emplace(it, key, std::move(line));
            ++size_;
        }
        touch(b);
        if (lines.size() > MAX_LINES) {
            Block half;
            half.lines.assign(std::make_move_iterator(lines.begin() + long(lines.size() / 2)),
                              std::make_move_iterator(lines.end()));
            lines.resize(lines.size() / 2);
            blocks_.insert(blocks_.begin() + long(b) + 1, std::move(half));
        }
    }

    // Takes key's line out; false if it had none.
    bool erase(const Key& key) {
        if (blocks_.empty()) return false;
        const size_t b = block_of(key);
        auto& lines = blocks_[b].lines;
        const auto it = find_in(lines, key);
        if (it == lines.end() || it->first != key) return false;
        lines.erase(it);
        --size_;
        touch(b);
        if (lines.empty()) {
            blocks_.erase(blocks_.begin() + long(b));
        } else if (lines.size() < MIN_LINES) {
            // A small block joins a neighbour it fits into, so that the pieces stay few.
            if (b + 1 < blocks_.size() && lines.size() + blocks_[b + 1].lines.size() <= MAX_LINES)
                join(b);
            else if (b > 0 && lines.size() + blocks_[b - 1].lines.size() <= MAX_LINES)
                join(b - 1);
        }
        return true;
    }

    size_t size() const { return size_; }

    // The list's text in key order, in pieces: the blocks changed since the last call are
    // joined again, the others are the texts they were.
    const std::vector<Piece>& pieces() {
        if (!changed_) return pieces_;
        pieces_.clear();
        for (Block& block : blocks_) {
            if (!block.text) {
                size_t length = 0;
                for (const auto& line : block.lines)
                    length += line.second.size();
                auto text = std::make_shared<std::string>();
                text->reserve(length);
                for (const auto& line : block.lines)
                    *text += line.second;
                block.text = std::move(text);
            }
            pieces_.push_back(block.text);
        }
        changed_ = false;
        return pieces_;
    }

  private:
    using Lines = std::vector<std::pair<Key, std::string>>;
    struct Block {
        Lines lines;
        Piece text; // the lines joined; empty once one of them has changed
    };
    // Past MAX_LINES a block is split in two; one left with fewer than MIN_LINES joins a
    // neighbour. A block of 128 list lines is some 5 to 12 KiB of text.
    static constexpr size_t MAX_LINES = 128, MIN_LINES = 32;

    static typename Lines::iterator find_in(Lines& lines, const Key& key) {
        return std::lower_bound(lines.begin(), lines.end(), key,
                                [](const auto& line, const Key& k) { return line.first < k; });
    }
    // The block where key is, or where it would go: the first whose last key is not before it.
    size_t block_of(const Key& key) const {
        const auto it =
            std::lower_bound(blocks_.begin(), blocks_.end(), key,
                             [](const Block& b, const Key& k) { return b.lines.back().first < k; });
        return it == blocks_.end() ? blocks_.size() - 1 : size_t(it - blocks_.begin());
    }
    void touch(size_t b) {
        blocks_[b].text.reset();
        changed_ = true;
    }
    // Block b takes in the lines of the block after it.
    void join(size_t b) {
        auto& into = blocks_[b].lines;
        auto& from = blocks_[b + 1].lines;
        into.insert(into.end(), std::make_move_iterator(from.begin()),
                    std::make_move_iterator(from.end()));
        blocks_.erase(blocks_.begin() + long(b) + 1);
        touch(b);
    }

    std::vector<Block> blocks_; // never an empty one
    std::vector<Piece> pieces_;
    bool changed_ = false;
    size_t size_ = 0;
};

} // namespace xq
