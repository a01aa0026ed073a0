/*
 * Passes each libFuzzer input unchanged to the DDS reader's fuzz entry.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kst::fuzz::read_dds(data, size);
    return 0;
}
