#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/script_vm/bytecode_fuzz_entries.h"

namespace kst::testing {

// Input: a compiled script file. It is read with and without its line table; what reads must keep one line per
// code byte, and code that passes the bytecode check must give a line (or -1) at every position. What passes
// with its line table, as the run-time environment reads it, runs as run_checked_code states. Invalid files are
// expected; nothing may crash or read past the input. Returns what ran.
CheckedCodeRun compiled_file_fuzz_one_input(const uint8_t* data, size_t size);

}  // namespace kst::testing
