#include "tool/image/memory_reserve.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <stdexcept>

#include "tool/image/fi_bitmap.h"

namespace sheetcook {
namespace {

// The allocation operators ask the new handler when a request cannot be served: while the room is held, it is given back
// and the request is tried again, and the work goes on without the room, which is not taken again; when a request
// fails with no room to give back, memory has run out: from then on every FreeImage call refuses before it starts, and
// the handler fails the requests. Outside a reserve nothing is refused.
TEST(MemoryReserve, AFailureWithTheRoomHeldIsTriedAgainAndOneWithoutItStopsTheImageWork) {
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
        EXPECT_FALSE(memory_ran_out());
        EXPECT_EQ(reserved_bytes(), 0u);
        EXPECT_TRUE(allocate_bitmap(4, 4));
        EXPECT_TRUE(clone_bitmap(made_before.get()));
        EXPECT_EQ(reserved_bytes(), 0u);

        EXPECT_THROW(handler(), std::bad_alloc);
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

#if !defined(__SANITIZE_ADDRESS__)
// In a process of its own: the limit and a failure are for good. Gives the first check that did not hold, or 0.
int serve_under_a_limit() {
    constexpr std::size_t mib = std::size_t{1} << 20;
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limit{pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + 80 * mib, RLIM_INFINITY};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return 1;
    const MemoryReserve reserve;
    if (reserved_bytes() != MemoryReserve::default_bytes) return 2;
    // 72 MiB fit under the limit, but not beside the room held back.
    char* bytes = new (std::nothrow) char[72 * mib];
    if (bytes == nullptr || memory_ran_out()) return 3;
    delete[] bytes;
    if (!allocate_bitmap(4, 4) || reserved_bytes() != 0) return 4;
    try {
        if (!allocate_bitmap(3072, 6144) || memory_ran_out()) return 5;
    } catch (...) {
        return 6;
    }
    // What fits with no room held back at all is refused, and so is the image work after it.
    try {
        allocate_bitmap(8192, 8192);
        return 7;
    } catch (const std::runtime_error&) {
    }
    if (!memory_ran_out()) return 8;
    try {
        allocate_bitmap(4, 4);
        return 9;
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
#endif

// Under a limit on address space, the room held back costs nothing a run that fits needs: what fits only without it is
// served, through the allocation operators and through FreeImage; what does not fit at all ends the image work with a
// clear failure.
TEST(MemoryReserve, UnderAnAddressSpaceLimitWhatFitsWithoutTheRoomIsServed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any limit could give";
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(serve_under_a_limit());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace sheetcook
