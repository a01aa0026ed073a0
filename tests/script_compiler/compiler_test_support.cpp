/*
 * Helpers that compile a source under the shared script name and report an unexpected outcome as a
 * test failure; the failure does not stop the test, so callers still get a result.
 */
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include "script/bytecode/disassembler.h"

namespace kst::script::testing {

CompiledScript compile_ok(std::string_view source) {
    CompileResult result = compile_script(source, script_name);
    EXPECT_TRUE(result.ok) << "source:\n" << source.substr(0, 200) << "\nerrors:\n" << result.errors;
    // A member of a local is not moved implicitly, so without std::move the script would be
    // copied.
    return std::move(result.script);
}

std::string compile_errors(std::string_view source) {
    const CompileResult result = compile_script(source, script_name);
    EXPECT_FALSE(result.ok) << "source:\n" << source.substr(0, 200);
    return result.errors;
}

std::string disassembly(std::string_view source) {
    const CompiledScript script = compile_ok(source);
    return disassemble(script.code, script.lines);
}

std::vector<uint8_t> hex_bytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        // Both digits are parsed at once, "3F" giving 63; text that is not hexadecimal makes
        // std::stoi throw.
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

}  // namespace kst::script::testing
