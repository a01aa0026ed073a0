#include <cstddef>
#include <cstdint>

#include "shadow_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lives as long as the process, as a program's render system does.
    static const kst::testing::ShadowFuzzHost* const host = new kst::testing::ShadowFuzzHost;
    (void)host;
    kst::testing::shadow_fuzz_one_input(data, size);
    return 0;
}
