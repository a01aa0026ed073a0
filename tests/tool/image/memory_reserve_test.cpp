#include "tool/image/memory_reserve.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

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
    } catch (const ImageOutOfMemory& error) {
        if (out_of_memory_detail(error) != ": cannot allocate 8192 x 8192 image") return 10;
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

#if !defined(__SANITIZE_ADDRESS__)
// Two threads rescale a 512 x 512 bitmap to 1024 x 1024 at once, keeping the results until both are done; gives the
// number of rescales that failed.
int rescale_at_once(FIBITMAP* source) {
    std::atomic<int> failed{0};
    std::vector<Bitmap> results(2);
    std::vector<std::thread> threads;
    for (Bitmap& result : results) {
        threads.emplace_back([&] {
            try {
                result = rescale_bitmap(source, 1024, 1024, FILTER_CATMULLROM);
            } catch (...) {
                failed.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return failed.load();
}

constexpr int no_room_at_all = 30;

// In a process of its own: room for two results and the work of one rescale (4 MiB each, 2 more while it works), not
// for the work of two.
int rescale_at_once_under_a_limit() {
    constexpr std::size_t mib = std::size_t{1} << 20;
    // Images are mapped and given back whole, so that the room given below is room for them.
    if (::mallopt(M_MMAP_THRESHOLD, 256 * 1024) != 1) return 23;
    const Bitmap source = allocate_bitmap(512, 512);
    if (!source) return 20;
    // The threads' stacks are made before the limit, as a run makes its workers first.
    if (rescale_at_once(source.get()) != 0) return 21;
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limit{pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + 64 * mib, RLIM_INFINITY};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return 22;
    // Address space (untouched) is taken up to the limit, pools kept from earlier work included, and 11 MiB given back.
    std::vector<void*> taken;
    for (void* block; taken.size() < 4096 && (block = std::malloc(mib)) != nullptr;) taken.push_back(block);
    if (taken.size() < 11 || taken.size() == 4096) return 24;
    for (std::size_t i = 0; i < 11; ++i) std::free(taken[i]);
    // A busy machine's process may hold more than it showed: without room for even one rescale there is nothing to show.
    try {
        const Bitmap alone = rescale_bitmap(source.get(), 1024, 1024, FILTER_CATMULLROM);
    } catch (...) {
        return no_room_at_all;
    }
    const int failed = rescale_at_once(source.get());
    for (std::size_t i = 11; i < taken.size(); ++i) std::free(taken[i]);
    return failed;
}
#endif

#if !defined(__SANITIZE_ADDRESS__)
// What another thread takes while a rescale of 512 x 512 to 1024 x 1024 runs: every byte of address space under the
// limit but room for the rescale's target (4 MiB), or for it and the image between its two passes (2 MiB more), or
// nothing at all. Blocks are kept in fixed arrays: nothing is allocated to note them.
constexpr std::size_t most_taken = 1 << 16;
void* taken_blocks[most_taken];
std::size_t taken_count = 0;
int room_left_for_images = 0;

void take_all_room_but_the_images() {
    constexpr std::size_t mib = std::size_t{1} << 20;
    void* images[2] = {room_left_for_images >= 1 ? std::malloc(4 * mib + 2048) : nullptr,
                       room_left_for_images >= 2 ? std::malloc(2 * mib + 2048) : nullptr};
    for (const std::size_t size : {mib, std::size_t{64} << 10, std::size_t{4} << 10, std::size_t{64}}) {
        for (void* block; taken_count < most_taken && (block = std::malloc(size)) != nullptr;) {
            taken_blocks[taken_count++] = block;
        }
    }
    for (void* image : images) std::free(image);
}

// In a process of its own, under a limit: gives the first check that did not hold, or 0.
int rescale_while_the_room_is_taken() {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const Bitmap source = allocate_bitmap(512, 512);
    if (!source) return 20;
    for_each_texel(source.get(), [n = 0](uint8_t* bgra) mutable {
        for (int c = 0; c < 4; ++c) bgra[c] = static_cast<uint8_t>(n * 7 + c * 61 + (n >> 9) * 13);
        ++n;
    });
    const Bitmap unlimited = rescale_bitmap(source.get(), 1024, 1024, FILTER_CATMULLROM);
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limit{pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + 64 * mib, RLIM_INFINITY};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return 22;
    on_rescale_started(&take_all_room_but_the_images);
    for (const int room : {2, 1, 0}) {
        room_left_for_images = room;
        taken_count = 0;
        try {
            const Bitmap rescaled = rescale_bitmap(source.get(), 1024, 1024, FILTER_CATMULLROM);
            for (int32_t y = 0; y < 1024; ++y) {
                if (std::memcmp(scan_line_texel(rescaled.get(), 0, y), scan_line_texel(unlimited.get(), 0, y),
                                4 * 1024) != 0) {
                    return 50 + room;
                }
            }
        } catch (const std::bad_alloc&) {
        }
        if (taken_count < 16 || taken_count == most_taken) return 60 + room;
        for (std::size_t i = 0; i < taken_count; ++i) std::free(taken_blocks[i]);
    }
    on_rescale_started(nullptr);
    return 0;
}
#endif

// A rescale under a limit on address space whose room another thread takes once it has started ends with its image
// (the texels of one that had room) or std::bad_alloc, never a crash: with room left for its images but not its weight
// tables, for its target alone, or for nothing. Two threads rescaling at once under a limit that holds the work of one
// rescale (beside both results) but not of two end without a crash too.
TEST(MemoryReserve, ARescaleWhoseRoomIsTakenEndsWithItsImageOrBadAllocNeverACrash) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any limit could give, and its "
                    "allocator ends the process where memory runs out";
#else
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the address space is limited already";
    for (int (*const run)() : {&rescale_while_the_room_is_taken, &rescale_at_once_under_a_limit}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(run());
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WEXITSTATUS(status) == no_room_at_all) continue;
        // Two rescales at once: where the threads' stacks and pools lie differs from run to run on a busy machine, so
        // the room left for the second may be short and it fails with its error (1 or 2).
        EXPECT_LE(WEXITSTATUS(status), 2);
    }
#endif
}

}  // namespace
}  // namespace sheetcook
