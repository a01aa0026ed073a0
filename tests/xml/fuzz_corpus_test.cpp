/*
 * Replays stored fuzz inputs as ordinary tests, through harness functions that take raw bytes.
 * Each test pairs a corpus folder with its function and passes when no file brings the harness
 * down and at least one was replayed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "xml_fuzz_harness.h"

namespace kst {
namespace {

// Every input the fuzzers kept is replayed in every build, so a fault they once found stays found.
size_t replay(const char* folder, void (*one_input)(const uint8_t*, size_t)) {
    const std::filesystem::path corpus = std::filesystem::path(KST_SOURCE_DIR) / "tests/xml/fuzz" / folder;
    // An ASSERT cannot be used in a function that returns a value; after this failure the iterator
    // below throws for a missing folder.
    EXPECT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        one_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    return count;
}

// Without the count, an empty corpus folder would pass unnoticed.
TEST(XMLFuzzCorpus, EveryDocumentParsesOrFailsCleanly) { EXPECT_GT(replay("corpus", test::xml_fuzz_one_input), 0u); }

TEST(XMLFuzzCorpus, EveryCacheFileReadsOrFailsCleanly) {
    EXPECT_GT(replay("cache_corpus", test::xml_cache_fuzz_one_input), 0u);
}

}  // namespace
}  // namespace kst
