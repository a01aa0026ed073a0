/*
 * Pins the exact text and return values of the allocators' statistics reports, down to the column
 * padding. Each report test builds its own allocator, allocates a few blocks and releases one, so
 * that live, peak and reserved bytes differ. It then prints at level 0 for the single summary line
 * and at level 1 or 2 for the full report. The byte figures in both follow the column layout that
 * the first test checks.
 */
#include "core/allocator_statistics.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/malloc_allocator.h"
#include "core/slot_allocator.h"
#include "core/small_heap_allocator.h"
#include "test_page_source.h"

namespace {

// Units step by 1000, not 1024, and the decimals shrink as the quotient grows: 1536 gives 1.54,
// 25000000 gives 25.0 and 150700000 gives 150. Padding keeps these at nine characters so that the
// units line up; 1536 held to bytes needs a fourth digit and runs to ten.
TEST(FormatByteSize, ChoosesTheUnitAndKeepsTheColumn) {
    struct Case {
        int64_t value;
        int32_t smallest;
        int32_t largest;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, 1000000000, "  0     B"},
        {512, 1, 1000000000, "512     B"},
        {999, 1, 1000000000, "999     B"},
        {1000, 1, 1000000000, "  1.00 KB"},
        {1536, 1, 1000000000, "  1.54 KB"},
        {25000000, 1, 1000000000, " 25.0  MB"},
        {150700000, 1, 1000000000, "150    MB"},  // above 100 the quotient is truncated
        {3000000000, 1, 1000000000, "  3.00 GB"},
        {1536, 1, 1, "1536     B"},            // no unit above the largest
        {512, 1000, 1000000000, "  0.51 KB"},  // B is below the smallest unit
        {512, 1000, 1, "512     B"},           // bytes are the last resort
        {512, 1, 0, ""},                       // nothing qualifies
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kst::format_byte_size(c.value, c.smallest, c.largest), c.text) << c.value;
    }
}

TEST(FormatByteSize, WriteFixedFormatPadsWithZerosWhenAskedForIntegerDigits) {
    std::ostringstream out;
    // 2.25 is exact in binary, so rounding to one decimal is a tie and goes to the even digit,
    // 2.2. The -1 asks for no padding.
    out << kst::write_fixed_format(2, 3) << 1.5 << ' ' << kst::write_fixed_format(1, -1) << 2.25;
    EXPECT_EQ(out.str(), "001.50 2.2");
}

TEST(AllocatorStatistics, MallocAllocatorReport) {
    kst::MallocAllocator allocator;
    void* a = allocator.allocate(100);
    void* b = allocator.allocate(1000);
    allocator.free(b);
    std::ostringstream line;
    // A live block counts 36 bytes beyond its request, so 136 remain once b is gone. The peak
    // still holds both blocks: 136 + 1036 = 1172, shown as 1.17 KB.
    EXPECT_EQ(allocator.print_statistics(line, 0), 136);
    EXPECT_EQ(line.str(), "Malloc allocator:    136     B\n");
    std::ostringstream full;
    allocator.print_statistics(full, 1);
    EXPECT_EQ(full.str(),
              "Malloc allocator\n---------------\n"
              "Used memory:      136     B\n"
              "Max used memory:    1.17 KB\n\n");
    allocator.free(a);
}

TEST(AllocatorStatistics, SlotAllocatorReport) {
    kst::testing::TestPageSource pages;
    kst::SlotAllocator allocator(16, &pages, 1 << 20);
    // Requests of 1 and 8 bytes both take blocks of size 8, and 12 takes one of size 16, so the
    // release below leaves 8 + 16 = 24 bytes.
    void* blocks[3] = {allocator.allocate(1), allocator.allocate(8), allocator.allocate(12)};
    allocator.free(blocks[1]);

    std::ostringstream line;
    EXPECT_EQ(allocator.print_statistics(line, 0), 24);
    EXPECT_EQ(line.str(), "Slot allocator:       24     B in 2 objects,   1.05 MB address space.\n");
    std::ostringstream full;
    allocator.print_statistics(full, 2);
    // Two pages of 4096 bytes are allocated, so the overhead is 8192 - 24 = 8168, or 8.17 KB. The
    // max count for size 8 stays at 2 after the release.
    EXPECT_EQ(full.str(),
              "Slot allocator\n--------------\n\n"
              "1 objects of size 8 (max count 2)\n"
              "1 objects of size 16 (max count 1)\n"
              "\n"
              "Objects:          2\n"
              "Free pages:       0\n"
              "Used memory:       24     B\n"
              "Allocated memory:   8.19 KB\n"
              "Overhead:           8.17 KB\n"
              "Address space:      1.05 MB\n\n");
    allocator.free(blocks[0]);
    allocator.free(blocks[2]);
}

TEST(AllocatorStatistics, SmallHeapReport) {
    kst::testing::TestPageSource pages;
    kst::SmallHeapAllocator allocator(512, 16, &pages, 1 << 20);
    void* a = allocator.allocate(16);
    void* b = allocator.allocate(30);
    void* c = allocator.allocate(32);
    allocator.free(c);

    std::ostringstream line;
    // The summary line counts whole blocks, 16 + 32 = 48, since the request for 30 bytes occupies
    // a 32-byte block. The full report works from requested sizes and arrives at 46.
    EXPECT_EQ(allocator.print_statistics(line, 0), 48);
    EXPECT_EQ(line.str(), "Heap allocator (16):  48     B in 2 objects,   1.05 MB address space.\n");
    std::ostringstream full;
    allocator.print_statistics(full, 2);
    // Overhead excludes the released 32 bytes as well as the used ones: 4096 - 46 - 32 = 4018, or
    // 4.02 KB.
    EXPECT_EQ(full.str(),
              "Heap allocator (16)\n------------------\n\n"
              "1 objects of size 16, 0 free slots.\n"
              "1 objects of size 32, 0 free slots.\n"
              "\n"
              "Objects:          2\n"
              "Used memory:       46     B\n"  // requests add 78, the release takes its block's 32
              "Max used memory:   78     B\n"
              "Allocated memory:   4.10 KB\n"
              "Unused allocated:  32     B\n"
              "Overhead:           4.02 KB\n"
              "Address space:      1.05 MB\n\n");

    // A heap that has served nothing still reports its whole address space, and the padded 8 keeps
    // its columns level with those of the 16-byte heap.
    kst::SmallHeapAllocator fine(512, 8, &pages, 1 << 20);
    std::ostringstream fine_line;
    fine.print_statistics(fine_line, 0);
    EXPECT_EQ(fine_line.str(), "Heap allocator ( 8):   0     B in 0 objects,   1.05 MB address space.\n");
    allocator.free(a);
    allocator.free(b);
}

}  // namespace
