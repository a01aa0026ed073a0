#pragma once

#include <cstddef>
#include <cstdint>

namespace kst::testing {

// Input: a compiled script file. It is read with and without its line table; what reads must keep one line per
// code byte, and code that passes the bytecode check must give a line (or -1) at every position. Invalid files
// are expected; nothing may crash or read past the input.
void compiled_file_fuzz_one_input(const uint8_t* data, size_t size);

}  // namespace kst::testing
