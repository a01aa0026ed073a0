/*
 * Hands each fuzzer input to the probe and load comparison as BMP.
 */
#include <cstddef>
#include <cstdint>

#include "probe_load_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sheetcook::fuzz::probe_and_load(data, size, "bmp");
    return 0;
}
