#include <gtest/gtest.h>

#include <filesystem>

#include "compile_fuzz_entry.h"
#include "tests/support/corpus_replay.h"

namespace {

// Every source that the fuzzer kept is compiled again in every build, so a fault it once found stays found.
TEST(ScriptCompilerFuzzCorpus, Sources) {
    kst::testing::replay_corpus(std::filesystem::path(KST_SOURCE_DIR) / "tests/script_compiler/fuzz/corpus/compile",
                                kst::testing::compile_fuzz_one_input);
}

}  // namespace
