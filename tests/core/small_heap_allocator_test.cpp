/*
 * Exercises a heap for small blocks that records block boundaries and use in a bitmap at the start
 * of each page. Free blocks hang on lists by size class, where class c stands for c times the
 * granularity, and longer ones on a list of large blocks. A request takes a block of its class or
 * splits a longer one; a release merges the block with free neighbours where the bitmap lets it
 * recognise them. The tests watch this through addresses, block sizes and list counts, with
 * verify() comparing bitmap and lists after the changes.
 */
#include "core/small_heap_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "block_addresses.h"
#include "test_page_source.h"
#include "tests/support/live_blocks.h"

namespace {

using kst::SmallHeapAllocator;
using kst::testing::address;
using kst::testing::LiveBlocks;
using kst::testing::offset_in_page;
using kst::testing::page;
using kst::testing::TestPageSource;

// Steps by bytes from a block's start, mainly to reach the rest that a split left right behind it.
unsigned char* at(void* pointer, std::size_t offset) { return static_cast<unsigned char*>(pointer) + offset; }

TEST(SmallHeapAllocator, GeometryAndRoutingRules) {
    TestPageSource pages;
    SmallHeapAllocator coarse(512, 16, &pages, 16 * page);
    SmallHeapAllocator fine(512, 8, &pages, 16 * page);
    for (const SmallHeapAllocator* heap : {&coarse, &fine}) {
        EXPECT_EQ(heap->unit(), 8);
        // One bit for each 8-byte unit: 4096 / 8 = 512 bits, or 64 bytes. The unit stays 8 even
        // where the granularity is 16, so the bitmap has the same size in both heaps.
        EXPECT_EQ(heap->bitmap_bytes(), 64);
    }
    // The coarse heap takes whole multiples of 16; the fine one the sizes between them.
    struct Case {
        std::size_t size;
        bool coarse;
        bool fine;
    };
    // Sizes are first rounded up to 8 bytes. 9 becomes 16, a multiple of 16, and goes to the
    // coarse heap; 17 becomes 24 and goes to the fine one. Each size up to 512 in the table has
    // exactly one taker, and larger ones have none.
    const Case cases[] = {{1, false, true},   {8, false, true},    {9, true, false},    {16, true, false},
                          {17, false, true},  {24, false, true},   {25, true, false},   {504, false, true},
                          {512, true, false}, {513, false, false}, {4096, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(coarse.can_allocate(c.size), c.coarse) << c.size;
        EXPECT_EQ(fine.can_allocate(c.size), c.fine) << c.size;
    }
}

TEST(SmallHeapAllocator, FirstRequestCarvesFromTheFreshPage) {
    TestPageSource pages;
    SmallHeapAllocator heap(512, 16, &pages, 16 * page);
    void* block = heap.allocate(16);
    EXPECT_EQ(offset_in_page(block), 64u);  // right behind the bitmap
    EXPECT_EQ(heap.block_size(block), 16u);
    EXPECT_TRUE(heap.is_in_use(block));
    EXPECT_EQ(heap.large_count(), 1);
    // A page holds 4096 - 64 = 4032 bytes behind its bitmap, and 16 of them are taken. The
    // remaining 4016 exceed the largest class and stay on the large list.
    EXPECT_EQ(heap.block_size(at(block, 16)), 4016u);
    EXPECT_EQ(heap.in_use(1), 1);
    EXPECT_EQ(pages.commits, 1);
    EXPECT_EQ(heap.verify(), "");
}

TEST(SmallHeapAllocator, CarvedRestOfTheRequestedClassIsHandedOutFirst) {
    // Half of the fresh page's 4032-byte large block: block and rest land on one class list, the rest on top.
    TestPageSource pages;
    SmallHeapAllocator heap(2016, 16, &pages, 16 * page);
    void* first = heap.allocate(2016);
    EXPECT_EQ(offset_in_page(first), 64u + 2016u);
    // 2016 / 16 = 126. The upper half was handed out, so the lower half is what remains on the
    // list.
    EXPECT_EQ(heap.free_count(126), 1);
    void* second = heap.allocate(2016);
    EXPECT_EQ(offset_in_page(second), 64u);
    EXPECT_EQ(heap.verify(), "");
    heap.free(first);
    heap.free(second);
    // The merged halves make 4032 bytes again, more than the largest class of 2016, so the block
    // returns to the large list.
    EXPECT_EQ(heap.large_count(), 1);
    EXPECT_EQ(heap.verify(), "");
}

TEST(SmallHeapAllocator, SplitsTheNearestLargerClassThatLeavesTwoUnits) {
    TestPageSource pages;
    SmallHeapAllocator heap(512, 8, &pages, 16 * page);
    // With granularity 8 the classes are size / 8: 3 for a and 6 for b. The 16-byte blocks x and y
    // stay in use and keep a and b from merging with their neighbours. This heap's can_allocate
    // refuses 16 bytes, yet allocate serves them; the routing rule is for the caller.
    void* a = heap.allocate(24);
    void* x = heap.allocate(16);
    void* b = heap.allocate(48);
    void* y = heap.allocate(16);
    heap.free(a);  // a free 24-byte block: 8 bytes would be left, too short to stand alone
    heap.free(b);  // a free 48-byte block
    ASSERT_EQ(heap.free_count(3), 1);
    ASSERT_EQ(heap.free_count(6), 1);

    // No free 16-byte block exists. Class 3 would leave 24 - 16 = 8 bytes, so the search moves on
    // to class 6, which leaves 48 - 16 = 32.
    void* taken = heap.allocate(16);
    EXPECT_EQ(taken, b);
    EXPECT_EQ(heap.block_size(taken), 16u);
    EXPECT_EQ(heap.free_count(3), 1);
    EXPECT_EQ(heap.free_count(4), 1);  // the 32-byte rest
    EXPECT_EQ(heap.free_count(6), 0);
    EXPECT_EQ(heap.block_size(at(b, 16)), 32u);
    EXPECT_EQ(heap.verify(), "");
    // The order matters for the sizes below. x joins a (24 + 16 = 40), y joins the rest of the
    // page behind it, and `taken` finally links the 40 bytes with its own 16 and the 32 behind it,
    // making 88.
    heap.free(x);
    heap.free(y);
    heap.free(taken);
    EXPECT_EQ(heap.verify(), "");
    // y's predecessor follows the two-unit block `taken` and was passed over, so two free blocks remain.
    EXPECT_EQ(heap.block_size(a), 88u);
    EXPECT_EQ(heap.block_size(y), 4032u - 88u);
    // Only the block at y is large; 88 bytes still belong to a class list.
    EXPECT_EQ(heap.large_count(), 1);
}

TEST(SmallHeapAllocator, ReleaseBetweenTwoFreeNeighboursLeavesOneBlock) {
    TestPageSource pages;
    SmallHeapAllocator heap(512, 16, &pages, 16 * page);
    void* a = heap.allocate(32);
    void* b = heap.allocate(32);
    void* c = heap.allocate(32);
    void* d = heap.allocate(32);  // keeps c apart from the rest of the page
    heap.free(a);
    heap.free(c);
    ASSERT_EQ(heap.free_count(2), 2);
    // Both neighbours are free, so the three 32-byte blocks become one of 96. The two neighbours
    // must leave class 2, or the list would still offer memory that is now part of class 6.
    heap.free(b);
    EXPECT_EQ(heap.block_size(a), 96u);
    EXPECT_FALSE(heap.is_in_use(a));
    EXPECT_EQ(heap.free_count(2), 0);
    EXPECT_EQ(heap.free_count(6), 1);
    EXPECT_EQ(heap.verify(), "");
    heap.free(d);
    // d was the last block in use. It joins the 96 bytes before it and the rest behind it, which
    // restores the whole 4032 bytes.
    EXPECT_EQ(heap.block_size(a), 4032u);
    EXPECT_EQ(heap.verify(), "");
}

TEST(SmallHeapAllocator, FreePredecessorBehindATwoUnitBlockInUseIsNotMerged) {
    TestPageSource pages;
    SmallHeapAllocator heap(512, 16, &pages, 16 * page);
    void* two_units = heap.allocate(16);
    void* p = heap.allocate(32);
    void* b = heap.allocate(32);
    void* keep = heap.allocate(32);
    heap.free(p);
    heap.free(b);
    // The two-unit block's in-use bit sits right before p's boundary, and the two read as one block in use.
    EXPECT_EQ(heap.block_size(p), 32u);
    EXPECT_EQ(heap.block_size(b), 32u);
    EXPECT_EQ(heap.free_count(2), 2);
    // The missed merge leaves two shorter free blocks, which is a valid state: bitmap and lists
    // still agree.
    EXPECT_EQ(heap.verify(), "");
    heap.free(two_units);
    heap.free(keep);
    EXPECT_EQ(heap.verify(), "");
}

TEST(SmallHeapAllocator, RestTooShortToStandAloneStaysWithTheBlock) {
    // 512 bytes from a 520-byte large block leave 8 bytes, less than two units.
    TestPageSource pages;
    SmallHeapAllocator heap(512, 8, &pages, 16 * page);
    std::vector<void*> blocks;
    // Six blocks of 512 and one of 440 take 3512 of the 4032 bytes, which leaves exactly the
    // 520-byte block this test needs.
    for (int i = 0; i < 6; ++i) blocks.push_back(heap.allocate(512));
    blocks.push_back(heap.allocate(440));
    ASSERT_EQ(heap.large_count(), 1);
    void* last = heap.allocate(512);
    EXPECT_EQ(heap.block_size(last), 520u);
    EXPECT_EQ(heap.large_count(), 0);
    // The 520-byte block counts under the requested class, 512 / 8 = 64, along with the six
    // others.
    EXPECT_EQ(heap.in_use(64), 7);
    EXPECT_EQ(heap.verify(), "");

    heap.free(last);
    // The release has to lower the same counter although the block is longer than its class;
    // otherwise class 64 would never return to zero.
    EXPECT_EQ(heap.in_use(64), 6);
    EXPECT_EQ(heap.large_count(), 1);  // 520 bytes are a large block again
    EXPECT_EQ(heap.block_size(last), 520u);
    EXPECT_EQ(heap.verify(), "");
    for (void* block : blocks) heap.free(block);
    EXPECT_EQ(heap.verify(), "");
}

TEST(SmallHeapAllocator, UsedCountsRequestsInAndBlocksOut) {
    TestPageSource pages;
    SmallHeapAllocator heap(512, 8, &pages, 16 * page);
    void* block = heap.allocate(17);
    EXPECT_EQ(heap.used(), 17);
    heap.free(block);
    // The allocation adds the requested 17, while the release subtracts the block's 24 bytes. The
    // figure therefore drifts downwards and may turn negative; it is no exact count of live bytes.
    EXPECT_EQ(heap.used(), -7);
    EXPECT_EQ(heap.peak(), 17);
}

TEST(SmallHeapAllocator, ExhaustedOrRefusedMemoryYieldsNullAndChangesNothing) {
    {
        TestPageSource pages;
        SmallHeapAllocator heap(512, 16, &pages, 2 * page);  // a guard page follows the range
        std::vector<void*> blocks;
        for (;;) {
            void* block = heap.allocate(512);
            if (block == nullptr) break;
            std::memset(block, 0xEE, 512);
            blocks.push_back(block);
        }
        // Seven blocks take 3584 of a page's 4032 bytes, leaving 448, too few for an eighth.
        EXPECT_EQ(blocks.size(), 14u);  // 7 of 512 bytes per page
        EXPECT_EQ(heap.in_use(32), 14);
        EXPECT_EQ(heap.used(), 14 * 512);
        EXPECT_NE(heap.allocate(16), nullptr);  // smaller blocks still fit in the rests
        EXPECT_EQ(heap.verify(), "");
    }
    {
        TestPageSource pages;
        pages.commits_allowed = 0;
        SmallHeapAllocator heap(512, 16, &pages, 16 * page);
        EXPECT_EQ(heap.allocate(32), nullptr);
        EXPECT_EQ(heap.in_use(2), 0);
        EXPECT_EQ(heap.used(), 0);
        // The refused commit must leave the next page at the start of the range, as nothing has
        // been handed out.
        EXPECT_EQ(heap.next_page(), heap.range_begin());
    }
    {
        TestPageSource pages;
        pages.refuse_reserve = true;
        SmallHeapAllocator heap(512, 16, &pages, 16 * page);
        EXPECT_EQ(heap.allocate(32), nullptr);
        EXPECT_FALSE(heap.owns(nullptr));
        EXPECT_FALSE(heap.owns(reinterpret_cast<void*>(0x1000)));
    }
}

TEST(SmallHeapAllocator, RefusedAddressSpaceIsHalvedDownToTheLeastReservation) {
    constexpr std::size_t megabyte = 1u << 20;
    struct Case {
        std::size_t requested;
        std::size_t largest_granted;
        std::size_t reserved;
    };
    // The second row halves 192 until 6 fits under the limit of 10. The reserved size is thus the
    // first halving that is granted, not the largest amount the source would give.
    const Case cases[] = {
        {192 * megabyte, 192 * megabyte, 192 * megabyte},  // granted in full
        {192 * megabyte, 10 * megabyte, 6 * megabyte},     // 192, 96, 48, 24, 12 refused
        {192 * megabyte, megabyte, 0},                     // nothing at or above the least reservation
        {64 * 4096, 4096, 0},                              // below the least reservation: asked once
    };
    for (const Case& c : cases) {
        TestPageSource pages;
        pages.largest_reservation = c.largest_granted;
        SmallHeapAllocator allocator(512, 16, &pages, c.requested);
        const auto reserved = static_cast<std::size_t>(static_cast<const char*>(allocator.range_end()) -
                                                       static_cast<const char*>(allocator.range_begin()));
        EXPECT_EQ(reserved, c.reserved) << c.requested << " of at most " << c.largest_granted;
        // Without a reservation the heap still constructs, and its allocations return null.
        EXPECT_EQ(allocator.allocate(48) != nullptr, c.reserved != 0) << c.requested;
        if (c.reserved != 0) {
            EXPECT_EQ(allocator.verify(), "");
        }
    }
}

TEST(SmallHeapAllocatorDeathTest, ReleasingAFreeBlockStops) {
    TestPageSource pages;
    SmallHeapAllocator heap(512, 16, &pages, 16 * page);
    void* block = heap.allocate(32);
    // Stays in use so that the released block remains a separate 32-byte block and does not merge
    // with the rest of the page.
    heap.allocate(32);
    heap.free(block);
    EXPECT_DEATH(heap.free(block), "release of a block that is not handed out");
}

// Random allocations and releases with every block filled with its own pattern; the heap's bitmap and lists
// are checked against each other all along.
void run_randomised(int32_t granularity, unsigned seed) {
    TestPageSource pages;
    SmallHeapAllocator heap(512, granularity, &pages, 64 * page);
    std::mt19937 random(seed);
    LiveBlocks live;
    for (int step = 0; step < 6000; ++step) {
        // Each round of 2000 steps grows for 1200 with 65 percent allocations and then shrinks for
        // 800 with 35 percent, so splitting and merging alternate over three rounds.
        const bool allocate = live.empty() || random() % 100 < (step % 2000 < 1200 ? 65u : 35u);
        if (allocate) {
            // Sizes that belong to the heap of the other granularity are drawn again, so each run
            // sees only what its heap accepts.
            std::size_t size = 1 + random() % 512;
            while (!heap.can_allocate(size)) size = 1 + random() % 512;
            auto* block = static_cast<unsigned char*>(heap.allocate(size));
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(address(block) % static_cast<std::size_t>(granularity == 16 ? 16 : 8), 0u);
            // A block may be longer than the request, since a rest too short to stand alone stays
            // with it.
            ASSERT_GE(heap.block_size(block), size);
            live.add(block, size, static_cast<unsigned char>(step * 7 + 1));
        } else {
            const LiveBlocks::Block victim = live.take_random(random);
            // Checked before the release, while the block still holds its pattern; damage here
            // means that another block or the heap's own data overlapped it.
            ASSERT_TRUE(LiveBlocks::intact(victim)) << "overwritten";
            heap.free(victim.bytes);
        }
        ASSERT_EQ(heap.verify(), "") << "step " << step;
    }
    for (const LiveBlocks::Block& block : live.blocks()) heap.free(block.bytes);
    EXPECT_EQ(heap.verify(), "");
    // Runs over each class up to 512 bytes: 32 for granularity 16, 64 for granularity 8.
    for (int32_t c = 0; c <= 512 / granularity; ++c) {
        EXPECT_EQ(heap.in_use(c), 0) << c;
    }
}

TEST(SmallHeapAllocator, RandomisedRunKeepsBitmapListsAndBlocksConsistent) {
    // One run for each granularity, with fixed seeds so that a failing step can be reproduced.
    run_randomised(16, 11);
    run_randomised(8, 12);
}

}  // namespace
