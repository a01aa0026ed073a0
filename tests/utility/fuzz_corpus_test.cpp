#include <gtest/gtest.h>

#include <filesystem>

#include "storage_fuzz_entries.h"
#include "tests/support/corpus_replay.h"

namespace {

using kst::testing::replay_corpus;

// Every input that the fuzzers kept is read again in every build, so a fault they once found stays found.
const std::filesystem::path corpus = std::filesystem::path(KST_SOURCE_DIR) / "tests/utility/fuzz/corpus";

TEST(StorageFuzzCorpus, BundleIndexes) { replay_corpus(corpus / "bundle", kst::testing::bundle_fuzz_one_input); }

TEST(StorageFuzzCorpus, DirectoryCacheOperations) {
    replay_corpus(corpus / "cached_disk", kst::testing::cached_disk_fuzz_one_input);
}

TEST(StorageFuzzCorpus, ObjectDatabaseStreams) {
    const kst::testing::ObjectDatabaseHost host;
    replay_corpus(corpus / "object_database", kst::testing::object_database_fuzz_one_input);
}

}  // namespace
