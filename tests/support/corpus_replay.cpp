/*
 * Lists stored fuzzer inputs and feeds them to an entry point one by one, and copies the malformed
 * TGA collection for other tests.
 */
#include "tests/support/corpus_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/file_bytes.h"

namespace kst::testing {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

void replay_corpus(const fs::path& folder, void (*one_input)(const uint8_t*, size_t)) {
    // Returns from this function at once, before corpus_files would throw on a missing folder.
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    const std::vector<fs::path> files = corpus_files(folder);
    EXPECT_FALSE(files.empty()) << folder;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::vector<uint8_t> bytes = read_bytes(file.string());
        EXPECT_NO_THROW(one_input(bytes.data(), bytes.size()));
    }
}

fs::path malformed_tga_folder() { return fs::path(KST_SOURCE_DIR) / "tests" / "image" / "fixtures" / "bad-tga"; }

size_t copy_malformed_tga_files(const fs::path& folder) {
    fs::create_directories(folder);
    size_t copied = 0;
    for (const fs::path& file : corpus_files(malformed_tga_folder())) {
        // Only the last extension is replaced: a.bin becomes a.tga. A target that already exists
        // makes copy_file throw.
        fs::copy_file(file, folder / (file.stem().string() + ".tga"));
        ++copied;
    }
    return copied;
}

}  // namespace kst::testing
