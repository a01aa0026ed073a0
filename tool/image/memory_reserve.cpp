#include "tool/image/memory_reserve.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>

namespace sheetcook {

namespace {

std::atomic<void*> reserve_block{nullptr};
std::atomic<std::size_t> reserve_size{0};
std::atomic<bool> ran_out{false};
// Only the run that holds a reserve ends on memory having run out; work outside one (tests of a piece) is not marked.
std::atomic<bool> holding{false};

void give_back_reserve() noexcept {
    void* block = reserve_block.exchange(nullptr);
    if (block != nullptr) {
        munmap(block, reserve_size.load());
    }
}

// Asked by the allocation operators when a request cannot be served: the first time the room comes back and the
// request is tried again; after that it fails.
void release_reserve_or_fail() {
    ran_out.store(true);
    if (reserve_block.load() == nullptr) {
        throw std::bad_alloc();
    }
    give_back_reserve();
}

}  // namespace

MemoryReserve::MemoryReserve(std::size_t bytes) {
    ran_out.store(false);
    holding.store(true);
    // Address space only: it costs no memory, and a limit on address space is where allocations fail first.
    void* block = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block != MAP_FAILED) {
        reserve_size.store(bytes);
        reserve_block.store(block);
    }
    previous_ = std::set_new_handler(&release_reserve_or_fail);
}

MemoryReserve::~MemoryReserve() {
    std::set_new_handler(previous_);
    give_back_reserve();
    holding.store(false);
    ran_out.store(false);
}

std::size_t reserved_bytes() { return reserve_block.load() != nullptr ? reserve_size.load() : 0; }

bool memory_ran_out() { return ran_out.load(); }

void note_memory_ran_out() noexcept {
    if (!holding.load()) {
        return;
    }
    ran_out.store(true);
    give_back_reserve();
}

void refuse_when_memory_ran_out() {
    if (ran_out.load()) {
        throw std::bad_alloc();
    }
}

void need_blocks(std::size_t first_bytes, std::size_t count, std::size_t bytes) {
    refuse_when_memory_ran_out();
    void* first = std::malloc(first_bytes);
    // The list of blocks is one block itself, taken the same way.
    void** blocks = first != nullptr ? static_cast<void**>(std::malloc(count * sizeof(void*))) : nullptr;
    std::size_t taken = 0;
    if (blocks != nullptr) {
        while (taken < count && (blocks[taken] = std::malloc(bytes)) != nullptr) {
            ++taken;
        }
        for (std::size_t i = 0; i < taken; ++i) {
            std::free(blocks[i]);
        }
        std::free(blocks);
    }
    std::free(first);
    if (blocks == nullptr || taken < count) {
        note_memory_ran_out();
        throw std::bad_alloc();
    }
}

}  // namespace sheetcook
