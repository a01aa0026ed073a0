/*
 * Passes each libFuzzer input on to the shared compile check.
 */
#include <cstddef>
#include <cstdint>

#include "compile_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kst::testing::compile_fuzz_one_input(data, size);
    return 0;
}
