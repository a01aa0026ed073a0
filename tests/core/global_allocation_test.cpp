#include "core/global_allocation.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "block_addresses.h"
#include "core/errors.h"
#include "core/malloc_allocator.h"
#include "core/slot_allocator.h"
#include "core/small_heap_allocator.h"
#include "tests/support/live_blocks.h"

namespace {

using kst::testing::address;
using kst::testing::LiveBlocks;

// Made before main: with the replaced operators, its allocation is among the first of the process.
struct MadeBeforeMain {
    MadeBeforeMain() : text(new std::string(100, 'x')) {}
    std::unique_ptr<std::string> text;
};
MadeBeforeMain made_before_main;

// Which link of the chain owns a block: 0 slot allocator, 1 and 2 the heaps, 3 the malloc allocator.
int owner_of(const void* block) {
    const auto chain = kst::allocator_registry();
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i]->owns(block)) return static_cast<int>(i);
    }
    return -1;
}

TEST(GlobalAllocation, ChainIsSlotsCoarseHeapFineHeapThenMalloc) {
    kst::global_free(kst::global_allocate(1));
    ASSERT_TRUE(kst::allocator_registry_exists());
    const auto chain = kst::allocator_registry();
    ASSERT_EQ(chain.size(), 4u);
    auto* slots = dynamic_cast<kst::SlotAllocator*>(chain[0]);
    auto* coarse = dynamic_cast<kst::SmallHeapAllocator*>(chain[1]);
    auto* fine = dynamic_cast<kst::SmallHeapAllocator*>(chain[2]);
    ASSERT_NE(slots, nullptr);
    ASSERT_NE(coarse, nullptr);
    ASSERT_NE(fine, nullptr);
    EXPECT_NE(dynamic_cast<kst::MallocAllocator*>(chain[3]), nullptr);
    EXPECT_EQ(coarse->granularity(), 16);
    EXPECT_EQ(fine->granularity(), 8);
    EXPECT_EQ(static_cast<const char*>(slots->range_end()) - static_cast<const char*>(slots->range_begin()), 64 << 20);
    EXPECT_EQ(static_cast<const char*>(coarse->range_end()) - static_cast<const char*>(coarse->range_begin()),
              256 << 20);
    EXPECT_EQ(static_cast<const char*>(fine->range_end()) - static_cast<const char*>(fine->range_begin()), 192 << 20);
}

TEST(GlobalAllocation, RoutesBySizeAndAlignsForEveryObjectOfThatSize) {
    for (std::size_t size = 0; size <= 1100; ++size) {
        void* block = kst::global_allocate(size);
        const std::size_t rounded = (std::max<std::size_t>(size, 1) + 7) / 8 * 8;
        int expected;
        if (rounded <= 8) {
            expected = 0;
        } else if (rounded <= 512) {
            expected = rounded % 16 == 0 ? 1 : 2;
        } else {
            expected = 3;
        }
        EXPECT_EQ(owner_of(block), expected) << size;
        const std::size_t alignment = rounded % 16 == 0 || rounded > 512 ? 16 : 8;
        EXPECT_EQ(address(block) % alignment, 0u) << size;
        std::memset(block, 0xC3, std::max<std::size_t>(size, 1));
        kst::global_free(block);
    }
}

TEST(GlobalAllocation, ZeroBytesNullAndLargeBlocks) {
    void* one = kst::global_allocate(0);
    EXPECT_EQ(owner_of(one), 0);
    *static_cast<char*>(one) = 'a';
    kst::global_free(one);
    kst::global_free(nullptr);

    void* large = kst::global_allocate(513);
    void* run_time_block;
    std::memcpy(&run_time_block, static_cast<char*>(large) - sizeof run_time_block, sizeof run_time_block);
    EXPECT_EQ(address(large) % 16, 0u);
    EXPECT_EQ(address(run_time_block), address(large) - 16);
    kst::global_free(large);
}

TEST(GlobalAllocation, OutOfMemoryIsReportedAndLeavesTheChainUsable) {
    const std::size_t impossible = std::numeric_limits<std::size_t>::max() - 4;
    try {
        kst::global_allocate(impossible);
        FAIL() << "no exception";
    } catch (const kst::ErrorWithCStack& error) {
        EXPECT_EQ(std::string(error.what()), "Out of memory allocating " + std::to_string(impossible) + " bytes");
    }
    EXPECT_EQ(kst::try_global_allocate(impossible), nullptr);
    // The lock was released: the next allocation goes through.
    void* block = kst::global_allocate(40);
    EXPECT_NE(block, nullptr);
    kst::global_free(block);
}

TEST(GlobalAllocation, AlignedRequestsGetTheirAlignment) {
    for (std::size_t alignment : {1, 2, 8, 16, 32, 64, 256, 4096}) {
        for (std::size_t size : {0, 1, 8, 24, 100, 600}) {
            void* block = kst::try_global_allocate_aligned(size, alignment);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(address(block) % alignment, 0u) << size << " at " << alignment;
            std::memset(block, 0x11, std::max<std::size_t>(size, 1));
            kst::global_free(block);
        }
    }
    EXPECT_EQ(kst::try_global_allocate_aligned(16, 24), nullptr);  // not a power of two
}

TEST(GlobalAllocation, ReplacedOperatorsGoThroughTheChain) {
    if constexpr (!kst::global_operators_replaced) GTEST_SKIP() << "the runtime's own operators in this build";
    ASSERT_TRUE(kst::allocator_registry_exists());
    ASSERT_NE(made_before_main.text, nullptr);
    EXPECT_EQ(owner_of(made_before_main.text.get()), 1);  // a std::string object is 32 bytes

    void* plain = ::operator new(24);
    EXPECT_EQ(owner_of(plain), 2);
    ::operator delete(plain, 24);
    int* array = new int[2];
    EXPECT_EQ(owner_of(array), 0);
    delete[] array;
    std::vector<double> numbers(100, 1.0);
    EXPECT_EQ(owner_of(numbers.data()), 3);

    struct alignas(128) Wide {
        char bytes[200];
    };
    auto* wide = new Wide;
    EXPECT_EQ(address(wide) % 128, 0u);
    EXPECT_EQ(owner_of(wide), 3);
    delete wide;

    // Read at run time, so that the compiler does not reject the size itself.
    volatile std::size_t too_large = std::numeric_limits<std::size_t>::max() - 4;
    const std::size_t impossible = too_large;
    EXPECT_THROW(static_cast<void>(::operator new(impossible)), std::bad_alloc);
    EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](impossible, std::align_val_t(64), std::nothrow), nullptr);
}

// The count of bytes in use follows what `new` hands out and takes back, in the chain's build and a sanitizer's.
TEST(GlobalAllocation, BytesInUseFollowNewAndDelete) {
    const int64_t before = kst::global_bytes_in_use();
    if (before < 0) GTEST_SKIP() << "nothing counts the allocations in this build";
    auto small = std::make_unique<std::vector<char>>(100);
    auto large = std::make_unique<std::vector<char>>(1 << 20);
    const int64_t during = kst::global_bytes_in_use();
    EXPECT_GE(during - before, (1 << 20) + 100);
    EXPECT_LE(during - before, (1 << 20) + 4096);
    large.reset();
    small.reset();
    EXPECT_LE(kst::global_bytes_in_use() - before, 64);
}

// Random blocks of every size class, each filled with its own pattern and checked before release.
void soak(unsigned seed, int steps, std::atomic<int>* failures) {
    std::mt19937 random(seed);
    LiveBlocks live;
    live.reserve(4096);
    for (int step = 0; step < steps; ++step) {
        if (live.size() < 4000 && (live.empty() || random() % 2 == 0)) {
            const std::size_t size = random() % 4 == 0 ? random() % 2049 : random() % 129;
            live.add(kst::global_allocate(size), size, static_cast<unsigned char>(seed + step));
        } else {
            const LiveBlocks::Block victim = live.take_random(random);
            if (!LiveBlocks::intact(victim)) failures->fetch_add(1);
            kst::global_free(victim.bytes);
        }
    }
    for (const LiveBlocks::Block& block : live.blocks()) kst::global_free(block.bytes);
}

TEST(GlobalAllocation, RandomisedRunKeepsEveryBlockIntact) {
    std::atomic<int> failures{0};
    soak(77, 200000, &failures);
    EXPECT_EQ(failures.load(), 0);
    if constexpr (!kst::global_operators_replaced) {
        // Checking walks the allocators and allocates itself, so it can only run where `new` does not use them.
        const auto chain = kst::allocator_registry();
        EXPECT_EQ(dynamic_cast<kst::SlotAllocator*>(chain[0])->verify(), "");
        EXPECT_EQ(dynamic_cast<kst::SmallHeapAllocator*>(chain[1])->verify(), "");
        EXPECT_EQ(dynamic_cast<kst::SmallHeapAllocator*>(chain[2])->verify(), "");
    }
}

TEST(GlobalAllocation, ThreadsShareTheChainSafely) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            soak(1000 + t, 40000, &failures);
            // Standard containers as well, built and dropped on every thread.
            for (int i = 0; i < 2000; ++i) {
                std::vector<std::string> words(static_cast<std::size_t>(i % 17),
                                               std::string(static_cast<std::size_t>(i % 40), 'w'));
                if (!words.empty() && words.back().size() != static_cast<std::size_t>(i % 40)) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(GlobalAllocation, ForkedChildCanAllocateWhileOtherThreadsWereAllocating) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own heap, which serves the large sizes here, is not fork-safe under threads.
    GTEST_SKIP() << "the sanitizer's heap may deadlock a forked child";
#endif
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 3; ++t) {
        threads.emplace_back([t, &stop] {
            std::mt19937 random(t);
            while (!stop.load()) kst::global_free(kst::global_allocate(random() % 700));
        });
    }
    for (int i = 0; i < 30; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);  // a child stuck on a lock held by a thread it does not have dies instead of hanging
            for (std::size_t size : {1, 24, 32, 100, 2000}) kst::global_free(kst::global_allocate(size));
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i << " status " << status;
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
}

// Runs the probe beside this test program in a fresh process whose address space is limited to `limit`
// bytes; returns its exit status and sets `output` to what it printed.
int run_probe_under_address_limit(rlim_t limit, std::string& output) {
    const std::string probe =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "core_address_limit_probe").string();
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        const rlimit address_space{limit, limit};
        if (setrlimit(RLIMIT_AS, &address_space) != 0) _exit(3);
        char* const arguments[] = {const_cast<char*>(probe.c_str()), nullptr};
        execv(probe.c_str(), arguments);
        _exit(4);
    }
    close(pipe_ends[1]);
    char buffer[256];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return status;
}

// A process limited below the chain's full reservations still has small heaps: once malloc refuses, small
// requests (the tables a library makes on its error paths) are served by them.
TEST(GlobalAllocation, SmallRequestsAreServedAfterMallocIsRefusedUnderAnAddressSpaceLimit) {
    if constexpr (!kst::global_operators_replaced) GTEST_SKIP() << "the runtime's own operators in this build";
    for (rlim_t megabytes : {100, 146, 163, 400}) {
        std::string output;
        const int status = run_probe_under_address_limit(megabytes << 20, output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << megabytes << " MB: status " << status << ", " << output;
    }
}

}  // namespace
