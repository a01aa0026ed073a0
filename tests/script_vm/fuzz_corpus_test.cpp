#include <filesystem>

#include <gtest/gtest.h>

#include "bytecode_fuzz_entries.h"
#include "tests/support/corpus_replay.h"

namespace {

const std::filesystem::path source_dir(KST_SOURCE_DIR);

// Every program the bytecode fuzzer kept runs again in every build, so a fault it once found stays found.
TEST(ScriptVmFuzzCorpus, CompiledPrograms) {
    kst::testing::replay_corpus(source_dir / "tests/script_vm/fuzz/corpus/bytecode",
                                kst::testing::bytecode_fuzz_one_input);
}

// Every source the compiler's fuzzer kept compiles to code that passes the bytecode check.
TEST(ScriptVmFuzzCorpus, CompilerSourcesPassTheCheck) {
    kst::testing::replay_corpus(source_dir / "tests/script_compiler/fuzz/corpus/compile",
                                kst::testing::compiled_source_check_one_input);
}

}  // namespace
