#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "script/script_errors.h"

// The check that code which did not come from this process's compiler (a compiled file) passes before anything
// of it runs. The interpreter trusts the layout of the code it runs: every operand inside the code, branch
// targets on instruction starts of their own body, global indices and member positions inside their tables,
// and an operand stack that a body never pops below its own entry level. Code that passes cannot make the
// interpreter read or write outside the code, the globals, the members or the stacks; the interpreter checks
// the rest (local slots, the depth of nested calls, the stacks' capacity) as it runs.
namespace kst::script {

// Entries of each of the interpreter's stacks.
inline constexpr uint32_t interpreter_stack_capacity = 5000;

struct BytecodeCheckResult {
    bool passed = true;
    // Where the first problem was found.
    uint32_t offset = 0;
    std::string problem;
    // Instructions the check stepped through: at most two visits for each instruction of each body, however many
    // records name the body and however many paths reach the instruction.
    uint64_t instruction_visits = 0;
};

// Checks code in the form the compiler writes it (names not yet rewritten). A line table, when given, must hold
// one line per code byte, each -1 or more.
BytecodeCheckResult check_bytecode(std::span<const uint8_t> code, std::span<const int32_t> lines = {});

// Code that failed the check: the text names the program, the offset and the problem.
class BytecodeError : public KSBaseError {
public:
    explicit BytecodeError(const std::string& message);
    BytecodeError(const BytecodeError&) = default;
    BytecodeError& operator=(const BytecodeError&) = default;
    ~BytecodeError() override;
};

// Throws BytecodeError naming the program when the code fails the check.
void require_valid_bytecode(const std::string& program_name, std::span<const uint8_t> code,
                            std::span<const int32_t> lines = {});

}  // namespace kst::script
