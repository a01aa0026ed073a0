/*
 * Passes each libFuzzer input to the entry the corpus test replays.
 */
#include <cstddef>
#include <cstdint>

#include "compiled_file_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kst::testing::compiled_file_fuzz_one_input(data, size);
    return 0;
}
