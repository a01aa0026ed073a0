#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::testing {

// Runs code that passed the bytecode check as the script run-time environment runs a script, under one fuel limit:
// its declaration section, then every global function with none to two number arguments, and every class value,
// whose instance has each of its methods called the same way. Script errors are expected; nothing may crash or
// leak.
struct CheckedCodeRun {
    // Calls made, each argument count counted once.
    uint32_t function_calls = 0;
    uint32_t instances = 0;
    uint32_t method_calls = 0;
};
CheckedCodeRun run_checked_code(std::vector<uint8_t>& code);

// Input: the code of a compiled program, mutated. Code that fails the bytecode check is refused; code that passes
// is run by run_checked_code.
void bytecode_fuzz_one_input(const uint8_t* data, size_t size);

// Input: a script source. Whatever the compiler accepts must pass the bytecode check.
void compiled_source_check_one_input(const uint8_t* data, size_t size);

}  // namespace kst::testing
