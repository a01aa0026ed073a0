#include "compile_fuzz_entry.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "script/bytecode/disassembler.h"
#include "script/bytecode/opcodes.h"
#include "script/bytecode/operand_codec.h"
#include "script/compiler/compile.h"

namespace kst::testing {

namespace {

using script::Opcode;

void check_code(const script::CompiledScript& script) {
    const std::vector<uint8_t>& code = script.code;
    if (script.lines.size() != code.size()) throw std::logic_error("line table and code differ in length");
    std::vector<bool> starts(code.size(), false);
    std::vector<uint32_t> targets;
    for (size_t at = 0; at < code.size();) {
        const std::optional<uint32_t> size = script::instruction_size_at(code, at);
        if (!size) throw std::logic_error("code does not decode at " + std::to_string(at));
        starts[at] = true;
        const Opcode op = static_cast<Opcode>(code[at]);
        if (op == Opcode::function || op == Opcode::bra || op == Opcode::brif || op == Opcode::brifn) {
            targets.push_back(script::load_u32(code.data() + at + 1));
        }
        if (script.lines[at] < -1) throw std::logic_error("bad line at " + std::to_string(at));
        at += *size;
    }
    for (const uint32_t target : targets) {
        if (target >= code.size() || !starts[target]) {
            throw std::logic_error("offset " + std::to_string(target) + " is no instruction");
        }
    }
    if (code.empty() || code.back() != static_cast<uint8_t>(Opcode::return_)) {
        throw std::logic_error("code does not end with return");
    }
    script::disassemble(code, script.lines);
}

}  // namespace

void compile_fuzz_one_input(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const script::CompileResult result = script::compile_script(source, "fuzz.ksf");
    if (result.ok) check_code(result.script);
}

}  // namespace kst::testing
