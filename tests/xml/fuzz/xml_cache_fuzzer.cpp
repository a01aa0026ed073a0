/*
 * Passes each libFuzzer input to the harness function for parse caches.
 */
#include <cstddef>
#include <cstdint>

#include "xml_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kst::test::xml_cache_fuzz_one_input(data, size);
    return 0;
}
