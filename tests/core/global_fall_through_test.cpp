#include <gtest/gtest.h>

#include <vector>

#include "core/global_allocation.h"
#include "core/small_heap_allocator.h"
#include "core/system_page_allocator.h"

namespace {

// An allocator whose one page runs out puts the requests it takes through to the next allocator of the
// chain. The heap stays registered for the rest of the process (the chain never drops a link), so this test
// has an executable of its own.
TEST(GlobalAllocation, RequestsFallThroughWhenAnAllocatorRunsOut) {
    kst::global_free(kst::global_allocate(1));
    auto* tiny = new kst::SmallHeapAllocator(512, 16, kst::SystemPageAllocator::instance(), 4096);
    ASSERT_TRUE(kst::register_allocator_first(tiny));
    const auto chain = kst::allocator_registry();
    ASSERT_EQ(chain.size(), 5u);
    ASSERT_EQ(chain[0], tiny);

    std::vector<void*> blocks;
    std::size_t from_tiny = 0;
    for (int i = 0; i < 300; ++i) {
        void* block = kst::global_allocate(256);
        blocks.push_back(block);
        if (tiny->owns(block)) {
            ++from_tiny;
        } else {
            EXPECT_TRUE(chain[2]->owns(block)) << i;  // the chain's own coarse heap
        }
    }
    EXPECT_GE(from_tiny, 1u);
    EXPECT_LE(from_tiny, 15u);  // 4032 bytes hold at most 15 such blocks
    for (void* block : blocks) kst::global_free(block);
    if constexpr (!kst::global_operators_replaced) {
        EXPECT_EQ(tiny->verify(), "");
    }
}

TEST(GlobalAllocation, RegistryHoldsTwentyAllocatorsAtMost) {
    kst::global_free(kst::global_allocate(1));
    auto* refusing = new kst::SmallHeapAllocator(512, 16, kst::SystemPageAllocator::instance(), 0);
    std::size_t length = kst::allocator_registry().size();
    while (length < kst::allocator_registry_capacity) {
        ASSERT_TRUE(kst::register_allocator_last(refusing));
        ++length;
    }
    EXPECT_FALSE(kst::register_allocator_last(refusing));
    EXPECT_FALSE(kst::register_allocator_first(refusing));
    EXPECT_EQ(kst::allocator_registry().size(), kst::allocator_registry_capacity);
    kst::global_free(kst::global_allocate(700));  // the malloc allocator still takes what reaches it
}

}  // namespace
