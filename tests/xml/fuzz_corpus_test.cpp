#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "xml_fuzz_harness.h"

namespace kst {
namespace {

// Every input the fuzzer kept is replayed in every build, so a fault it once found stays found.
TEST(XMLFuzzCorpus, EveryInputParsesOrFailsCleanly) {
    const std::filesystem::path corpus = std::filesystem::path(KST_SOURCE_DIR) / "tests/xml/fuzz/corpus";
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        test::xml_fuzz_one_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace kst
