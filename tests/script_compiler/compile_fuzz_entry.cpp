#include "compile_fuzz_entry.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "script/bytecode/bytecode_check.h"
#include "script/bytecode/disassembler.h"
#include "script/bytecode/opcodes.h"
#include "script/compiler/compile.h"

namespace kst::testing {

namespace {

// Everything the compiler accepts must pass the check that compiled files pass before they run, end with a
// return and disassemble.
void check_code(const script::CompiledScript& script) {
    const script::BytecodeCheckResult check = script::check_bytecode(script.code, script.lines);
    if (!check.passed) {
        throw std::logic_error("compiled code fails the check at " + std::to_string(check.offset) + ": " +
                               check.problem);
    }
    if (script.code.back() != static_cast<uint8_t>(script::Opcode::return_)) {
        throw std::logic_error("code does not end with return");
    }
    script::disassemble(script.code, script.lines);
}

}  // namespace

void compile_fuzz_one_input(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const script::CompileResult result = script::compile_script(source, "fuzz.ksf");
    if (result.ok) check_code(result.script);
}

}  // namespace kst::testing
