#include <gtest/gtest.h>

#include <filesystem>

#include "compiled_file_fuzz_entry.h"
#include "tests/support/corpus_replay.h"

namespace {

// Every input that the fuzzer kept is read again in every build, so a fault it once found stays found.
TEST(CompiledFileFuzzCorpus, CompiledFiles) {
    kst::testing::replay_corpus(
        std::filesystem::path(KST_SOURCE_DIR) / "tests/script_runtime/fuzz/corpus/compiled_file",
        [](const uint8_t* data, size_t size) { kst::testing::compiled_file_fuzz_one_input(data, size); });
}

}  // namespace
