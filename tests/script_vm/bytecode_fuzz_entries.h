#pragma once

#include <cstddef>
#include <cstdint>

namespace kst::testing {

// Input: the code of a compiled program, mutated. Code that fails the bytecode check is refused; code that passes
// runs its declaration section and then every global function, each with none to two arguments, under a fuel
// limit. Script errors are expected; nothing may crash or leak.
void bytecode_fuzz_one_input(const uint8_t* data, size_t size);

// Input: a script source. Whatever the compiler accepts must pass the bytecode check.
void compiled_source_check_one_input(const uint8_t* data, size_t size);

}  // namespace kst::testing
