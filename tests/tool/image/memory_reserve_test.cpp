#include "tool/image/memory_reserve.h"

#include <gtest/gtest.h>

#include <new>

#include "tool/image/fi_bitmap.h"

namespace sheetcook {
namespace {

// The allocation operators ask the new handler when a request cannot be served: the first time, the reserve comes
// back and the request may be tried again; from then on every FreeImage call refuses before it starts, and the
// handler fails the requests. Outside a reserve nothing is refused.
TEST(MemoryReserve, TheFirstFailedAllocationGivesTheRoomBackAndStopsTheImageWork) {
    EXPECT_TRUE(allocate_bitmap(4, 4));
    {
        const MemoryReserve reserve(std::size_t{1} << 20);
        EXPECT_EQ(reserved_bytes(), std::size_t{1} << 20);
        EXPECT_FALSE(memory_ran_out());
        const Bitmap made_before = allocate_bitmap(4, 4);
        ASSERT_TRUE(made_before);

        const std::new_handler handler = std::get_new_handler();
        ASSERT_NE(handler, nullptr);
        handler();
        EXPECT_TRUE(memory_ran_out());
        EXPECT_EQ(reserved_bytes(), 0u);
        EXPECT_THROW(allocate_bitmap(4, 4), std::bad_alloc);
        EXPECT_THROW(clone_bitmap(made_before.get()), std::bad_alloc);
        EXPECT_THROW(rescale_bitmap(made_before.get(), 2, 2, FILTER_BOX), std::bad_alloc);
        EXPECT_THROW(handler(), std::bad_alloc);
    }
    EXPECT_EQ(std::get_new_handler(), nullptr);
    EXPECT_FALSE(memory_ran_out());
    EXPECT_TRUE(allocate_bitmap(4, 4));

    // A failure FreeImage reports marks the run the same way, and only a run that holds a reserve.
    note_memory_ran_out();
    EXPECT_FALSE(memory_ran_out());
    const MemoryReserve reserve(std::size_t{1} << 20);
    fail_bitmap_table_at(1);
    EXPECT_THROW(allocate_bitmap(4, 4), std::bad_alloc);
    fail_bitmap_table_at(0);
    EXPECT_TRUE(memory_ran_out());
    EXPECT_EQ(reserved_bytes(), 0u);
}

}  // namespace
}  // namespace sheetcook
