/*
 * Compiles small whole programs, from an empty source to a class and a loop, and compares their
 * code byte for byte with fixed sequences. Any change to opcode numbers, operand layout or offsets
 * in these programs therefore fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "compiler_test_support.h"
#include "script/bytecode/disassembler.h"

namespace kst::script {
namespace {

using testing::compile_errors;
using testing::compile_ok;
using testing::disassembly;
using testing::hex_bytes;

// The byte sequences the bytecode format spells out for three small programs.
TEST(GeneratorTest, GoldenByteSequences) {
    struct Case {
        const char* source;
        const char* bytes;
    };
    // Even the empty source yields one byte, so compiled code is not empty.
    const Case cases[] = {
        {"", "00"},
        {"f() { }", "03 0B 00 00 00 66 00 00 00 00 00 27 00 0A 00"},
        {"object g; class C { object m; get() { return m; } }",
         "02 67 00 00 00 00 04 43 00 00 00 00 02 6D 00 00 00 00 03 1E 00 00 00 67 65 74 00 00 05 00 "
         "27 00 0E 00 29 28 00 00 00 0A 00"},
        {"f(n) { object i := 0; while (i < n) { i := i + 1; } return i; }",
         "03 0B 00 00 00 66 00 00 00 00 00 27 01 27 01 27 02 11 01 06 00 00 00 00 28 10 01 10 00 21 "
         "2B 3A 00 00 00 29 28 00 00 00 11 01 10 01 06 00 00 80 3F 16 28 27 02 29 19 00 00 00 10 01 "
         "29 44 00 00 00 27 01 0A 00"},
    };
    for (const Case& c : cases) {
        const CompiledScript script = compile_ok(c.source);
        // The disassembly in the message makes a mismatch readable as instructions, which two byte
        // lists are not.
        EXPECT_EQ(script.code, hex_bytes(c.bytes)) << c.source << "\n" << disassemble(script.code);
    }
}

}  // namespace
}  // namespace kst::script
