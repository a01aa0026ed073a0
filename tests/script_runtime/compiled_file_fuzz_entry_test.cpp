#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiled_file_fuzz_entry.h"
#include "script/compiler/compile.h"
#include "script/runtime/compiled_file.h"
#include "utility/archive.h"
#include "utility/data_store.h"

namespace kst::testing {
namespace {

std::vector<uint8_t> compiled_file_of(const std::string& source, bool with_lines) {
    const script::CompileResult compiled = script::compile_script(source, "fuzz.ksf");
    EXPECT_TRUE(compiled.ok) << compiled.errors;
    auto* store = new MemoryDataStore;
    Archive out("memory", store, 0, 0, true);
    script::write_compiled_file(out, compiled.script.code, compiled.script.lines, "fuzz.ksf", with_lines);
    return std::vector<uint8_t>(store->data(), store->data() + store->size());
}

// The entry runs an accepted file as the run-time environment would: every global function with none to two
// arguments, and an instance of every class with each of its methods called the same way.
TEST(CompiledFileFuzzEntry, RunsEveryFunctionAndEveryMethodOfWhatItAccepts) {
    const std::string source =
        "object counter;\n"
        "twice(a) { return a * 2; }\n"
        "class Point { object x; move(dx) { x := dx; } label() { return 'p'; } }\n";
    for (const bool with_lines : {true, false}) {
        const std::vector<uint8_t> file = compiled_file_of(source, with_lines);
        const CheckedCodeRun run = compiled_file_fuzz_one_input(file.data(), file.size());
        EXPECT_EQ(run.function_calls, 3u);
        EXPECT_EQ(run.instances, 1u);
        EXPECT_EQ(run.method_calls, 6u);
    }

    std::vector<uint8_t> refused = compiled_file_of(source, false);
    refused.back() = 48;  // the last body ends in an invalid opcode
    const CheckedCodeRun nothing = compiled_file_fuzz_one_input(refused.data(), refused.size());
    EXPECT_EQ(nothing.function_calls + nothing.instances + nothing.method_calls, 0u);
}

}  // namespace
}  // namespace kst::testing
