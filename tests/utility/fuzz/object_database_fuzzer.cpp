#include <cstddef>
#include <cstdint>

#include "storage_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lives as long as the process, as a program's render system does.
    static const kst::testing::ObjectDatabaseHost* const host = new kst::testing::ObjectDatabaseHost;
    (void)host;
    kst::testing::object_database_fuzz_one_input(data, size);
    return 0;
}
