#pragma once

#include <cstddef>
#include <cstdint>

namespace kst::testing {

// One input each: a whole bundle file, and an object-database stream. Reading may fail with an engine or
// range error; anything else (a crash, a hang, a sanitizer report) is a fault.
void bundle_fuzz_one_input(const uint8_t* data, size_t size);
void object_database_fuzz_one_input(const uint8_t* data, size_t size);

}  // namespace kst::testing
