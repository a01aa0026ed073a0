/*
 * Passes each libFuzzer input to read_dds_file and returns 0.
 */
#include <cstddef>
#include <cstdint>

#include "dds_loader_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dxtkit::fuzz::read_dds_file(data, size);
    return 0;
}
