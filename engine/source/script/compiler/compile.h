#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Compiling a script source to bytecode in one call. Names and constants travel inside the code (name and
// string operands), so the code and its line table are the whole program.
namespace kst::script {

class Scanner;

struct CompiledScript {
    // Declaration section, then every function body.
    std::vector<uint8_t> code;
    // One entry per code byte: the source line at each opcode byte, -1 at operand bytes, 0 at declaration
    // records; empty when lines were not recorded.
    std::vector<int32_t> lines;
};

struct CompileResult {
    bool ok = false;
    // Empty unless ok.
    CompiledScript script;
    // The messages, one a line, each naming the script and (most) the line, when not ok.
    std::string errors;
};

// Parses the scanner's source and writes its bytecode.
CompileResult compile_script(Scanner& scanner, bool record_lines = true);
// The same over a source text; errors name the script name.
CompileResult compile_script(std::string_view source, const std::string& script_name, bool record_lines = true);

}  // namespace kst::script
