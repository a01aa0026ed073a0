#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/corpus_replay.h"
#include "tga_loader_entry.h"

namespace sheetcook {
namespace {

// The inputs the TGA texture loader's fuzzer kept are loaded again in every build.
TEST(TgaLoaderCorpus, EveryInputReplays) {
    kst::testing::replay_corpus(std::filesystem::path(KST_SOURCE_DIR) / "tests/tool/image/fuzz/corpus/tga_loader",
                                &fuzz::load_tga_file);
}

}  // namespace
}  // namespace sheetcook
