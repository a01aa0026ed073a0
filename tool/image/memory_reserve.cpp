#include "tool/image/memory_reserve.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace sheetcook {

namespace {

// Guards taking the reserve and giving it back; reserve_block alone is read without it.
std::mutex reserve_mutex;
std::atomic<void*> reserve_block{nullptr};
std::size_t reserve_size = 0;
std::atomic<bool> ran_out{false};
// Only the run that holds a reserve ends on memory having run out; work outside one (tests of a piece) is not marked.
std::atomic<bool> holding{false};
// How often the room was given back, and the count this thread last tried again after: an allocation that failed while
// the room was held may find it given back already by another thread short of memory at the same time.
std::atomic<uint64_t> give_backs{0};
thread_local uint64_t tried_again_after = 0;

// Nothing below allocates: the new handler calls it.
bool give_back_reserve() noexcept {
    const std::lock_guard<std::mutex> lock(reserve_mutex);
    void* block = reserve_block.exchange(nullptr);
    if (block == nullptr) {
        return false;
    }
    munmap(block, reserve_size);
    reserve_size = 0;
    give_backs.fetch_add(1);
    return true;
}

// Whether a request that failed on this thread may be tried again: the room it may have lacked is given back now, or
// was given back since this thread last tried again.
bool room_came_back() noexcept {
    const bool given_back = give_back_reserve();
    const uint64_t now = give_backs.load();
    if (!given_back && now == tried_again_after) {
        return false;
    }
    tried_again_after = now;
    return true;
}

// Address space only: it costs no memory, and a limit on address space is where allocations fail first. Where the
// whole size no longer fits, a smaller reserve still covers FreeImage's small unchecked allocations.
void take_reserve(std::size_t wanted) noexcept {
    const std::lock_guard<std::mutex> lock(reserve_mutex);
    if (reserve_block.load() != nullptr || wanted == 0) {
        return;
    }
    const std::size_t smallest = std::min<std::size_t>(wanted, std::size_t{1} << 20);
    for (std::size_t size = wanted;; size = std::max(size / 4, smallest)) {
        void* block = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block != MAP_FAILED) {
            reserve_size = size;
            reserve_block.store(block);
            return;
        }
        if (size == smallest) {
            return;
        }
    }
}

// Asked by the allocation operators when a request cannot be served. While a reserve is held, it is what the
// request lacked, as far as anyone can tell: it goes and the request is tried again, so that the run fails only
// where it would fail without one. With none given back since this thread last tried again, memory has run out.
void release_reserve_or_fail() {
    if (!room_came_back()) {
        ran_out.store(true);
        throw std::bad_alloc();
    }
}

}  // namespace

MemoryReserve::MemoryReserve(std::size_t bytes) {
    ran_out.store(false);
    holding.store(true);
    take_reserve(bytes);
    previous_ = std::set_new_handler(&release_reserve_or_fail);
}

MemoryReserve::~MemoryReserve() {
    std::set_new_handler(previous_);
    give_back_reserve();
    holding.store(false);
    ran_out.store(false);
}

std::size_t reserved_bytes() {
    const std::lock_guard<std::mutex> lock(reserve_mutex);
    return reserve_block.load() != nullptr ? reserve_size : 0;
}

bool memory_ran_out() { return ran_out.load(); }

void note_memory_ran_out() noexcept {
    if (!holding.load()) {
        return;
    }
    ran_out.store(true);
    give_back_reserve();
}

bool give_back_reserve_to_retry() noexcept { return holding.load() && !ran_out.load() && room_came_back(); }

void refuse_when_memory_ran_out() {
    if (ran_out.load()) {
        throw std::bad_alloc();
    }
}

}  // namespace sheetcook
