#include "tool/image/named_failure.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace sheetcook {
namespace {

#if !defined(__SANITIZE_ADDRESS__)
// Takes every block malloc still has, largest first (kept for the life of the process). A request one arena refuses
// is tried in the next, so only a long run of refusals has been through them all.
void take_what_malloc_has() {
    for (const std::size_t size : {std::size_t{1} << 16, std::size_t{4096}, std::size_t{256}, std::size_t{16}}) {
        for (int refused = 0; refused < 256;) {
            void* volatile taken = std::malloc(size);
            refused = taken == nullptr ? refused + 1 : 0;
        }
    }
}

// Sets a limit on address space at what the process holds now and takes what malloc still has: false when the limit
// could not be set or malloc still serves (in a process that ran other tests before, it may find blocks this misses).
bool fill_address_space() {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limit{pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), RLIM_INFINITY};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return false;
    take_what_malloc_has();
    void* volatile more = std::malloc(NamedFailure::slot_bytes * 2);
    std::free(more);
    return more == nullptr;
}

constexpr const char* memory_not_filled = "malloc still served under the limit: run this test in a process of its own";

int run_in_child(int (*body)()) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) ::_exit(body());
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr int failing_threads = 64;

// In a process of its own whose address space is full and whose malloc serves nothing: every thread throws a failure
// naming a longest path at once and holds it until all have. 0 when every text arrived whole, 1 when one did not,
// 64 when memory could not be filled (a failure the runtime cannot store ends the process instead).
int failures_thrown_at_once_without_malloc(const std::string& path, const std::string& expected) {
    std::atomic<bool> go{false};
    std::atomic<int> holding{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(failing_threads);
    for (int i = 0; i < failing_threads; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            try {
                throw NamedFailure({"Out of memory loading texture ", path, " (set s)"});
            } catch (const std::exception& error) {
                if (std::strcmp(error.what(), expected.c_str()) != 0) wrong.fetch_add(1);
                holding.fetch_add(1);
                while (holding.load() < failing_threads) std::this_thread::yield();
            }
        });
    }
    const bool filled = fill_address_space();
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    if (!filled) return 64;
    return wrong.load() == 0 ? 0 : 1;
}

// With memory out, malloc's included, and every slot held by other failures: a room taken before holds the whole text
// of the first failure made through it, one longer than a slot; a later one through the same room, which the first
// still holds, and one with no slot left say only that memory ran out; a slot given back serves the next failure.
// The result as a bit for each of these that did not hold, 64 when memory could not be filled.
int room_and_slots_without_malloc() {
    const std::string path = "/" + std::string(4094, 'p');
    const std::string owner = "set " + std::string(6000, 's');
    const std::string inner = "Error saving image to file " + path + ": out of memory";
    const std::string whole = inner + " (" + owner + ")";
    const std::string none = "Out of memory (no room left to say where)";
    const FailureRoom room(whole.size());
    const FailureRoom same_room = room;
    std::vector<NamedFailure> held;
    held.reserve(1024);
    if (!fill_address_space()) return 64;
    while (true) {
        held.emplace_back(NamedFailure({inner}));
        if (none == held.back().what()) break;
        if (held.size() == held.capacity()) return 32;
    }
    int result = 0;
    const NamedFailure through_room = room.failure_of(held.front(), owner);
    if (whole != through_room.what()) result |= 1;
    if (none != same_room.failure({inner}).what()) result |= 2;
    held.erase(held.begin());  // no allocation: the elements move down
    if (inner != NamedFailure({inner}).what()) result |= 4;
    return result;
}
#endif

// However many workers fail at once where memory ran out, malloc included, each failure reaches its catch with its
// whole text: the object thrown holds a reference only, its text room set aside before.
TEST(NamedFailure, ManyThreadsFailingAtOnceWithoutMallocKeepTheirWholeTexts) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator maps its blocks inside address space it reserved at start: no limit "
                    "makes its malloc fail";
#else
    const std::string path = "/" + std::string(4094, 'p');
    const std::string expected = "Out of memory loading texture " + path + " (set s)";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(failures_thrown_at_once_without_malloc(path, expected));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == 64) GTEST_SKIP() << memory_not_filled;
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(NamedFailure, ARoomTakenBeforeHoldsItsFirstFailuresWholeTextWhereNothingElseIs) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator maps its blocks inside address space it reserved at start: no limit "
                    "makes its malloc fail";
#else
    const int result = run_in_child(room_and_slots_without_malloc);
    if (result == 64) GTEST_SKIP() << memory_not_filled;
    EXPECT_EQ(result, 0);
#endif
}

}  // namespace
}  // namespace sheetcook
