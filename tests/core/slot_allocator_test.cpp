/*
 * Drives the fixed-size slot allocator over a page source that counts commits and can refuse
 * memory. Requests are rounded up to multiples of 8 bytes, and class c holds slots of 8 * c bytes.
 * A page serves one class at a time: slots come from released ones first, then from the bump
 * pointer, then from an emptied or newly committed page. Once its last slot is released, a page
 * returns to a pool shared by all classes. The tests follow this cycle through addresses, commit
 * counts and the live and peak counters.
 */
#include "core/slot_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "block_addresses.h"
#include "core/errors.h"
#include "test_page_source.h"
#include "tests/support/live_blocks.h"

namespace {

using kst::SlotAllocator;
using kst::testing::address;
using kst::testing::LiveBlocks;
using kst::testing::offset_in_page;
using kst::testing::page;
using kst::testing::TestPageSource;

TEST(SlotAllocator, RoundsRequestsToPointerSizedSlotsOfOneSizePerPage) {
    TestPageSource pages;
    SlotAllocator allocator(24, &pages, 64 * page);
    EXPECT_TRUE(allocator.can_allocate(24));
    EXPECT_FALSE(allocator.can_allocate(25));

    // 0 to 8 bytes share the 8-byte class; the first slot sits behind the 16-byte page header.
    std::vector<void*> small;
    // A request for 0 bytes also takes a slot of its own, so six requests give six live slots at
    // steps of 8 bytes.
    for (std::size_t size : {0, 1, 3, 4, 5, 8}) small.push_back(allocator.allocate(size));
    EXPECT_EQ(offset_in_page(small[0]), SlotAllocator::page_header_bytes);
    for (std::size_t i = 1; i < small.size(); ++i) EXPECT_EQ(address(small[i]), address(small[i - 1]) + 8);
    EXPECT_EQ(allocator.live(1), 6);

    // Every other size class gets pages of its own.
    void* sixteen = allocator.allocate(9);
    // 17 bytes round up to the 24-byte class and the 9 above to the 16-byte one. With the 8-byte
    // class that makes three pages, hence three commits further down.
    void* twenty_four = allocator.allocate(17);
    EXPECT_NE(address(sixteen) / page, address(small[0]) / page);
    EXPECT_NE(address(twenty_four) / page, address(sixteen) / page);
    EXPECT_EQ(offset_in_page(sixteen), 16u);
    EXPECT_EQ(address(allocator.allocate(16)), address(sixteen) + 16);
    EXPECT_EQ(pages.commits, 3);
    EXPECT_TRUE(allocator.owns(sixteen));
    // The page source is a local variable, so its address lies outside the reserved range.
    EXPECT_FALSE(allocator.owns(&pages));
    EXPECT_EQ(allocator.verify(), "");
}

TEST(SlotAllocator, LargestSizeBetweenTwoSlotSizesStillHasItsClass) {
    // Requests of 1 to 4 bytes, as the tiny-object allocator was always configured, take the 8-byte slots.
    TestPageSource pages;
    // The slots are 8 bytes wide, yet the limit stays at the configured 4: a 5-byte request would
    // fit a slot and is still turned down.
    SlotAllocator allocator(4, &pages, 16 * page);
    EXPECT_TRUE(allocator.can_allocate(4));
    EXPECT_FALSE(allocator.can_allocate(5));
    std::vector<void*> blocks;
    for (std::size_t size : {1, 2, 3, 4}) blocks.push_back(allocator.allocate(size));
    for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(address(blocks[i]), address(blocks[i - 1]) + 8);
    EXPECT_EQ(allocator.live(1), 4);
    std::ostringstream report;
    // Four slots of 8 bytes make the 32 returned; the 10 bytes actually requested play no part.
    EXPECT_EQ(allocator.print_statistics(report, 2), 32);
    EXPECT_NE(report.str().find("4 objects of size 8 (max count 4)\n"), std::string::npos) << report.str();
    for (void* block : blocks) allocator.free(block);
    EXPECT_EQ(allocator.free_page_count(), 1);
    EXPECT_EQ(allocator.verify(), "");
}

TEST(SlotAllocator, RefusesALargestSizeBelowOne) {
    TestPageSource pages;
    EXPECT_THROW(SlotAllocator(0, &pages, 16 * page), kst::AssertionException);
}

TEST(SlotAllocator, FullPageMovesTheBumpPointerToTheBoundaryAndTheNextSlotToANewPage) {
    TestPageSource pages;
    SlotAllocator allocator(8, &pages, 64 * page);
    // (4096 - 16) / 8 = 510 slots behind the header.
    ASSERT_EQ(SlotAllocator::slots_per_page(8), 510u);
    void* first = allocator.allocate(8);
    for (int i = 1; i < 510; ++i) allocator.allocate(8);
    EXPECT_EQ(pages.commits, 1);
    // This address already belongs to the following page. The allocator has to read offset 0 as
    // "page full"; writing a slot there would run over the next page's header.
    EXPECT_EQ(offset_in_page(allocator.bump_pointer(1)), 0u);  // the end of the full page
    void* next = allocator.allocate(8);
    EXPECT_EQ(pages.commits, 2);
    // Subtracting the 16-byte header gives the start of the first page; one page and one header
    // further on is the first slot of its neighbour.
    EXPECT_EQ(address(next), address(first) - 16 + page + 16);
    EXPECT_EQ(allocator.live(1), 511);
    EXPECT_EQ(allocator.verify(), "");
}

TEST(SlotAllocator, FreedSlotIsReusedFirstAndPeakKeepsItsMaximum) {
    TestPageSource pages;
    SlotAllocator allocator(8, &pages, 64 * page);
    void* a = allocator.allocate(8);
    void* b = allocator.allocate(8);
    void* c = allocator.allocate(8);
    // Released slots are reused in last-in, first-out order: b goes first and a second, so a comes
    // back before b. The third request finds the list empty and takes a fresh slot.
    allocator.free(b);
    allocator.free(a);
    EXPECT_EQ(allocator.allocate(8), a);
    EXPECT_EQ(allocator.allocate(8), b);
    EXPECT_NE(allocator.allocate(8), c);
    EXPECT_EQ(allocator.live(1), 4);
    EXPECT_EQ(allocator.peak(1), 4);
    allocator.free(a);
    allocator.free(b);
    EXPECT_EQ(allocator.live(1), 2);
    EXPECT_EQ(allocator.peak(1), 4);
}

TEST(SlotAllocator, EmptiedPageGoesBackAndIsReusedBeforeANewCommit) {
    TestPageSource pages;
    SlotAllocator allocator(16, &pages, 64 * page);
    // Fill one page of 8-byte slots and start a second one.
    std::vector<void*> slots;
    // 510 slots fill the first page, so the last of the 511 is alone on the second and releasing
    // it empties that page.
    for (int i = 0; i < 511; ++i) slots.push_back(allocator.allocate(8));
    void* in_second_page = slots.back();
    slots.pop_back();
    ASSERT_EQ(pages.commits, 2);

    // Emptying the second page (the current one) clears the bump pointer; emptying the first takes its
    // free slots off the list.
    allocator.free(slots[3]);
    allocator.free(in_second_page);
    EXPECT_EQ(allocator.free_page_count(), 1);
    EXPECT_EQ(allocator.bump_pointer(1), nullptr);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Slot 3 has already been released, and releasing it twice would stop the process.
        if (i != 3) allocator.free(slots[i]);
    }
    EXPECT_EQ(allocator.free_page_count(), 2);
    EXPECT_EQ(allocator.live(1), 0);
    EXPECT_EQ(allocator.verify(), "");

    // The most recently emptied page is taken first, by any class, without committing.
    void* sixteen = allocator.allocate(16);
    // The first page was emptied last and is therefore on top. It held 8-byte slots before and now
    // serves the 16-byte class.
    EXPECT_EQ(address(sixteen), address(slots[0]));
    void* eight = allocator.allocate(8);
    EXPECT_EQ(address(eight), address(in_second_page) - offset_in_page(in_second_page) + 16);
    EXPECT_EQ(pages.commits, 2);
    EXPECT_EQ(allocator.free_page_count(), 0);
    EXPECT_EQ(allocator.verify(), "");
}

TEST(SlotAllocator, ExhaustedOrRefusedMemoryYieldsNullAndChangesNothing) {
    {
        TestPageSource pages;
        SlotAllocator allocator(8, &pages, 2 * page);  // a guard page follows the range
        std::vector<void*> slots;
        // Two pages of 510 slots give 1020; the next request must return null without touching the
        // counters.
        for (int i = 0; i < 1020; ++i) ASSERT_NE(slots.emplace_back(allocator.allocate(8)), nullptr);
        EXPECT_EQ(allocator.allocate(8), nullptr);
        EXPECT_EQ(allocator.live(1), 1020);
        EXPECT_EQ(allocator.peak(1), 1020);
        allocator.free(slots[7]);
        EXPECT_EQ(allocator.allocate(8), slots[7]);
        EXPECT_EQ(allocator.verify(), "");
    }
    {
        TestPageSource pages;
        // The 8-byte class uses up the single commit. The 16-byte class needs a page of its own,
        // so it fails although the first page is almost empty.
        pages.commits_allowed = 1;
        SlotAllocator allocator(16, &pages, 64 * page);
        EXPECT_NE(allocator.allocate(8), nullptr);
        EXPECT_EQ(allocator.allocate(16), nullptr);
        EXPECT_EQ(allocator.live(2), 0);
        // The refused commit must not advance the next page, or that page would be lost to later
        // requests.
        EXPECT_EQ(allocator.next_page(), static_cast<const char*>(allocator.range_begin()) + page);
    }
    {
        TestPageSource pages;
        pages.refuse_reserve = true;
        SlotAllocator allocator(8, &pages, 64 * page);
        // This checks the size alone, so it still says yes when no address space could be
        // reserved; callers have to handle the null from allocate.
        EXPECT_TRUE(allocator.can_allocate(8));
        EXPECT_EQ(allocator.allocate(8), nullptr);
        EXPECT_FALSE(allocator.owns(nullptr));
        EXPECT_FALSE(allocator.owns(reinterpret_cast<void*>(0x1000)));
        EXPECT_EQ(allocator.live(1), 0);
    }
}

TEST(SlotAllocatorDeathTest, ReleasingASlotOfAnEmptiedPageStops) {
    TestPageSource pages;
    SlotAllocator allocator(8, &pages, 64 * page);
    void* slot = allocator.allocate(8);
    // This was the page's sole slot, so the page goes back to the pool and the second release
    // meets a page that serves no class.
    allocator.free(slot);
    EXPECT_DEATH(allocator.free(slot), "release of a block that is not handed out");
}

TEST(SlotAllocator, RandomisedRunKeepsSlotsApartAndCountsRight) {
    TestPageSource pages;
    SlotAllocator allocator(32, &pages, 256 * page);
    std::mt19937 random(1234);
    LiveBlocks live;
    std::set<std::uintptr_t> addresses;
    for (int step = 0; step < 40000; ++step) {
        // 60 percent allocations build up roughly 4000 live slots over the first half; 40 percent
        // then drain them, so pages are both filled and emptied.
        const bool allocate = live.empty() || (random() % 100) < (step < 20000 ? 60u : 40u);
        if (allocate) {
            const std::size_t size = random() % 33;
            auto* slot = static_cast<unsigned char*>(allocator.allocate(size));
            ASSERT_NE(slot, nullptr);
            // The set mirrors the live slots, so a failed insert means that an address was given
            // out while still in use.
            ASSERT_TRUE(addresses.insert(address(slot)).second) << "slot handed out twice";
            // Even a 0-byte request must lie inside the page, hence the minimum of 1.
            ASSERT_LE(offset_in_page(slot) + std::max<std::size_t>(size, 1), page);
            ASSERT_EQ(address(slot) % 8, 0u);
            live.add(slot, size, static_cast<unsigned char>(step));
        } else {
            const LiveBlocks::Block victim = live.take_random(random);
            ASSERT_TRUE(LiveBlocks::intact(victim)) << "overwritten";
            addresses.erase(address(victim.bytes));
            allocator.free(victim.bytes);
        }
        if (step % 1000 == 0) {
            ASSERT_EQ(allocator.verify(), "") << "step " << step;
        }
    }
    for (const LiveBlocks::Block& block : live.blocks()) allocator.free(block.bytes);
    EXPECT_EQ(allocator.verify(), "");
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(allocator.live(c), 0);
    }
}

}  // namespace
