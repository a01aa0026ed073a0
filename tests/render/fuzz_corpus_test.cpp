#include <gtest/gtest.h>

#include <filesystem>

#include "shadow_fuzz_entry.h"
#include "tests/support/corpus_replay.h"

namespace {

// Every input that the fuzzer kept is played again in every build, so a fault it once found stays found.
const std::filesystem::path corpus = std::filesystem::path(KST_SOURCE_DIR) / "tests/render/fuzz/corpus";

TEST(ShadowFuzzCorpus, HostCallSequencesOnShadowCasters) {
    const kst::testing::ShadowFuzzHost host;
    kst::testing::replay_corpus(corpus / "shadow", kst::testing::shadow_fuzz_one_input);
}

}  // namespace
