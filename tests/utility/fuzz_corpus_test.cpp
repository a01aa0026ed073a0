#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "storage_fuzz_entries.h"

namespace {

// Every input that the fuzzers kept is read again in every build, so a fault they once found stays found.
void replay(const char* folder, void (*one_input)(const uint8_t*, size_t)) {
    const std::filesystem::path corpus = std::filesystem::path(KST_SOURCE_DIR) / "tests/utility/fuzz/corpus" / folder;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        one_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}

TEST(StorageFuzzCorpus, BundleIndexes) { replay("bundle", kst::testing::bundle_fuzz_one_input); }

TEST(StorageFuzzCorpus, ObjectDatabaseStreams) {
    replay("object_database", kst::testing::object_database_fuzz_one_input);
}

}  // namespace
