#include <gtest/gtest.h>

#include <filesystem>

#include "dds_loader_entry.h"
#include "tests/support/corpus_replay.h"

namespace dxtkit {
namespace {

// The inputs the DDS loader's fuzzer kept are read again in every build.
TEST(DdsLoaderCorpus, EveryInputReplays) {
    kst::testing::replay_corpus(std::filesystem::path(KST_SOURCE_DIR) / "tests/tool/dxt/fuzz/corpus/dds_loader",
                                &fuzz::read_dds_file);
}

}  // namespace
}  // namespace dxtkit
