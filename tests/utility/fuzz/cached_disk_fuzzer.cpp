/*
 * Feeds each libFuzzer input to the entry the corpus test replays.
 */
#include <cstddef>
#include <cstdint>

#include "storage_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kst::testing::cached_disk_fuzz_one_input(data, size);
    return 0;
}
