#include <gtest/gtest.h>

#include <filesystem>

#include "probe_load_agreement.h"
#include "tests/support/corpus_replay.h"

namespace sheetcook {
namespace {

// The inputs the probe-and-load fuzzers kept go through the index probe and the load again in every build.
TEST(ProbeLoadCorpus, EveryBmpInputReplays) {
    kst::testing::replay_corpus(std::filesystem::path(KST_SOURCE_DIR) / "tests/tool/index/fuzz/corpus/bmp_probe",
                                [](const uint8_t* data, size_t size) { fuzz::probe_and_load(data, size, "bmp"); });
}

TEST(ProbeLoadCorpus, EveryPngInputReplays) {
    kst::testing::replay_corpus(std::filesystem::path(KST_SOURCE_DIR) / "tests/tool/index/fuzz/corpus/png_probe",
                                &fuzz::probe_and_load_png);
}

}  // namespace
}  // namespace sheetcook
