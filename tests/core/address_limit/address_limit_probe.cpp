// Started under a limit on its address space: takes all that malloc gives, then asks the global operators for
// small blocks. Exits 0 when every small request is served, 1 (naming the first one refused) otherwise, and 2
// when the allocators in front of malloc took more than a quarter of the limit.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "core/global_allocation.h"
#include "core/slot_allocator.h"
#include "core/small_heap_allocator.h"

namespace {

// Takes blocks of each size, largest first, until malloc refuses them all: a refused size may be served again
// once malloc has turned to another arena. The blocks are kept until the exit.
void exhaust_malloc() {
    bool took = true;
    while (took) {
        took = false;
        for (std::size_t size :
             {std::size_t{1} << 20, std::size_t{64} << 10, std::size_t{4} << 10, std::size_t{256}, std::size_t{16}}) {
            while (std::malloc(size) != nullptr) took = true;
        }
    }
}

// The address space that the allocators in front of malloc reserved.
std::size_t reserved_by_small_allocators() {
    std::size_t total = 0;
    for (kst::Allocator* allocator : kst::allocator_registry()) {
        const void* begin = nullptr;
        const void* end = nullptr;
        if (auto* slots = dynamic_cast<kst::SlotAllocator*>(allocator)) {
            begin = slots->range_begin();
            end = slots->range_end();
        } else if (auto* heap = dynamic_cast<kst::SmallHeapAllocator*>(allocator)) {
            begin = heap->range_begin();
            end = heap->range_end();
        }
        total += static_cast<std::size_t>(static_cast<const char*>(end) - static_cast<const char*>(begin));
    }
    return total;
}

}  // namespace

int main() {
    // The first allocation builds the allocator chain, as it does early in any program.
    ::operator delete(::operator new(1));
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const std::size_t reserved = reserved_by_small_allocators();
    if (reserved > limit.rlim_cur / 4) {
        std::printf("the small allocators reserved %zu of %llu bytes\n", reserved,
                    static_cast<unsigned long long>(limit.rlim_cur));
        return 2;
    }
    exhaust_malloc();
    // The sizes of the slot allocator, of both small heaps, and of a small table such as a std::map.
    for (std::size_t size : {std::size_t{4}, std::size_t{48}, std::size_t{40}, std::size_t{512}}) {
        for (int i = 0; i < 100; ++i) {
            if (::operator new(size, std::nothrow) == nullptr) {
                std::printf("a nothrow new of %zu bytes failed (request %d)\n", size, i);
                return 1;
            }
        }
    }
    std::puts("small requests served");
    return 0;
}
