#pragma once

#include <cstddef>
#include <cstdint>

namespace kst::testing {

// One input: arbitrary bytes as a script source, compiled through to bytecode. Compile errors are expected;
// code that compiles must decode instruction by instruction to its end, with every branch and body offset at
// an instruction and a line-table entry per byte (a violation throws std::logic_error).
void compile_fuzz_one_input(const uint8_t* data, size_t size);

}  // namespace kst::testing
