/*
 * Checks an allocator that puts each block on an aligned address and keeps the pointer obtained
 * from the run-time heap just in front of it. The tests cover that layout, the byte counts through
 * allocation and release, and requests too large to serve.
 */
#include "core/malloc_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "block_addresses.h"

namespace {

using kst::testing::address;

// Reads the pointer kept in the bytes directly before the block; memcpy avoids reading it through
// a pointer of another type.
void* stored_run_time_block(void* block) {
    void* stored;
    std::memcpy(&stored, static_cast<char*>(block) - sizeof stored, sizeof stored);
    return stored;
}

TEST(MallocAllocator, BlockIsAlignedWithTheRunTimePointerInFront) {
    kst::MallocAllocator allocator;
    EXPECT_TRUE(allocator.can_allocate(0));
    // Accepting a size is no promise to deliver it: allocate still returns null for sizes near
    // this limit. Owning even a null pointer fits an allocator that takes whatever others leave.
    EXPECT_TRUE(allocator.can_allocate(std::numeric_limits<std::size_t>::max()));
    EXPECT_TRUE(allocator.owns(nullptr));
    for (std::size_t size : {1, 100, 513, 70000}) {
        void* block = allocator.allocate(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(address(block) % 16, 0u);
        EXPECT_EQ(address(stored_run_time_block(block)), address(block) - 16);
        std::memset(block, 0x5A, size);
        allocator.free(block);
    }
}

TEST(MallocAllocator, CountsEachBlockWithSlackAndHeapOverheadAndGivesItAllBack) {
    kst::MallocAllocator allocator;
    void* a = allocator.allocate(100);
    EXPECT_EQ(allocator.used(), 136);
    void* b = allocator.allocate(1000);
    EXPECT_EQ(allocator.used(), 136 + 1036);
    allocator.free(a);
    EXPECT_EQ(allocator.used(), 1036);
    allocator.free(b);
    EXPECT_EQ(allocator.used(), 0);
    // The peak keeps the moment when both blocks were live, 136 + 1036, and does not fall with the
    // releases.
    EXPECT_EQ(allocator.peak(), 1172);
}

TEST(MallocAllocator, OverAlignedBlocksHonourTheAlignment) {
    kst::MallocAllocator allocator;
    for (std::size_t alignment : {32, 64, 4096}) {
        void* block = allocator.allocate_aligned(200, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(address(block) % alignment, 0u) << alignment;
        std::memset(block, 1, 200);
        allocator.free(block);
    }
    EXPECT_EQ(allocator.used(), 0);
}

TEST(MallocAllocator, ImpossibleSizesFailWithoutCounting) {
    // With a 64-bit size_t, the maximum less 4, plus 16, wraps to 11, which malloc would gladly
    // serve.
    kst::MallocAllocator allocator;
    // n + 16 would wrap around: the request must fail, never become a tiny block.
    EXPECT_EQ(allocator.allocate(std::numeric_limits<std::size_t>::max() - 4), nullptr);
    EXPECT_EQ(allocator.allocate_aligned(std::numeric_limits<std::size_t>::max() - 100, 64), nullptr);
    // A failed request must leave both counters alone, since no release will ever follow to take
    // its bytes back.
    EXPECT_EQ(allocator.used(), 0);
    EXPECT_EQ(allocator.peak(), 0);
}

}  // namespace
