#pragma once

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace kst::testing {

// The blocks a randomised allocation test holds: each is filled with a byte of its own when it is handed out and
// must still hold it when it is given back, so that an allocator handing out overlapping or damaged blocks shows.
class LiveBlocks {
public:
    struct Block {
        unsigned char* bytes;
        std::size_t size;
        unsigned char fill;
    };

    // Fills the block's bytes with `fill` and keeps it.
    void add(void* bytes, std::size_t size, unsigned char fill) {
        std::memset(bytes, fill, size);
        blocks_.push_back({static_cast<unsigned char*>(bytes), size, fill});
    }

    // Takes one block out at random (the last one takes its place); there must be one.
    Block take_random(std::mt19937& random) {
        const std::size_t index = random() % blocks_.size();
        const Block block = blocks_[index];
        blocks_[index] = blocks_.back();
        blocks_.pop_back();
        return block;
    }

    // True when every byte of the block still holds its fill.
    static bool intact(const Block& block) {
        for (std::size_t i = 0; i < block.size; ++i) {
            if (block.bytes[i] != block.fill) return false;
        }
        return true;
    }

    bool empty() const { return blocks_.empty(); }
    std::size_t size() const { return blocks_.size(); }
    void reserve(std::size_t count) { blocks_.reserve(count); }
    const std::vector<Block>& blocks() const { return blocks_; }

private:
    std::vector<Block> blocks_;
};

}  // namespace kst::testing
