#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_entries.h"
#include "image/image_producer.h"
#include "image/targa_image_parser.h"
#include "image_fixtures.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

testing::Bytes contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return testing::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const fs::path image_tests = fs::path(KST_SOURCE_DIR) / "tests" / "image";

// Every corpus input goes through its fuzz entry in the ordinary builds as well.
TEST(FuzzCorpus, EveryInputReplays) {
    const std::pair<const char*, void (*)(const uint8_t*, size_t)> targets[] = {
        {"tga", &fuzz::read_tga}, {"dds", &fuzz::read_dds}, {"mip", &fuzz::read_mip}, {"convert", &fuzz::convert},
    };
    for (const auto& [name, entry] : targets) {
        const std::vector<fs::path> files = files_in(image_tests / "fuzz" / "corpus" / name);
        EXPECT_FALSE(files.empty()) << name;
        for (const fs::path& file : files) {
            const testing::Bytes bytes = contents(file);
            EXPECT_NO_THROW(entry(bytes.data(), bytes.size())) << file;
        }
    }
    for (const fs::path& file : files_in(image_tests / "fixtures" / "bad-tga")) {
        const testing::Bytes bytes = contents(file);
        EXPECT_NO_THROW(fuzz::read_tga(bytes.data(), bytes.size())) << file;
    }
}

// Files that break other TGA loaders: each is refused with the reader's own error.
TEST(FuzzCorpus, MalformedTgaFilesAreRefused) {
    const std::vector<fs::path> files = files_in(image_tests / "fixtures" / "bad-tga");
    EXPECT_EQ(files.size(), 26u);
    for (const fs::path& file : files) {
        for (bool growable : {false, true}) {
            testing::MemoryFiles memory(growable);
            memory.add("bad.tga", contents(file));
            TargaImageParser parser;
            parser.set_file_system(&memory);
            parser.set_path("bad.tga");
            try {
                parser.open();
                testing::Guarded out(static_cast<size_t>(4 * 16 * 16));
                parser.read(out.data(), nullptr, ImageInfo{11, 16, 16});
                ADD_FAILURE() << file << " was read";
            } catch (const ImageParserException& e) {
                EXPECT_EQ(std::string(e.what()).rfind("bad.tga: ", 0), 0u) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace kst
