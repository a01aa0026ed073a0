/*
 * Passes every fuzzer input, taken as script source, to compiled_source_check_one_input.
 */
#include <cstddef>
#include <cstdint>

#include "bytecode_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kst::testing::compiled_source_check_one_input(data, size);
    return 0;
}
