#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "bytecode_fuzz_entries.h"

// A script may build values without end (a text doubled again and again needs no loop). Allocations beyond a
// budget of live bytes fail with bad_alloc, which the entry takes as the script's own failure, instead of the
// fuzzer running out of memory.
namespace {

constexpr size_t live_byte_budget = size_t{512} << 20;
size_t live_bytes = 0;

}  // namespace

void* operator new(size_t size) {
    if (size > live_byte_budget - live_bytes) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    live_bytes += malloc_usable_size(block);
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    live_bytes -= malloc_usable_size(block);
    std::free(block);
}

void operator delete(void* block, size_t) noexcept { operator delete(block); }

// The fuzzer's own runtime allocates through the sanitizer's operator new and frees what the program's
// operator delete may receive; the two agree on malloc, so that pairing is no fault here.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kst::testing::bytecode_fuzz_one_input(data, size);
    return 0;
}
