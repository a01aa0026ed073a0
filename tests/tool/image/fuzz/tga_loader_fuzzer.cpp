/*
 * Passes libFuzzer's inputs to `load_tga_file` and returns 0.
 */
#include <cstddef>
#include <cstdint>

#include "tga_loader_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sheetcook::fuzz::load_tga_file(data, size);
    return 0;
}
