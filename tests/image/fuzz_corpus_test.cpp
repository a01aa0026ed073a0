/*
 * Replays stored inputs through the fuzz entries, so ordinary test runs cover them without a
 * fuzzer. A second test takes the malformed TGA files through the reader directly, because the
 * fuzz entry swallows runtime errors and could not show that a file was refused, or with which
 * message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_entries.h"
#include "image/image_producer.h"
#include "image/targa_image_parser.h"
#include "image_fixtures.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/file_bytes.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

const fs::path image_tests = fs::path(KST_SOURCE_DIR) / "tests" / "image";

// Every corpus input goes through its fuzz entry in the ordinary builds as well.
TEST(FuzzCorpus, EveryInputReplays) {
    // The name is both the corpus subfolder and the trace text shown with a failure.
    const std::pair<const char*, void (*)(const uint8_t*, size_t)> targets[] = {
        {"tga", &fuzz::read_tga},
        {"dds", &fuzz::read_dds},
        {"mip", &fuzz::read_mip},
        {"convert", &fuzz::convert},
    };
    for (const auto& [name, entry] : targets) {
        SCOPED_TRACE(name);
        testing::replay_corpus(image_tests / "fuzz" / "corpus" / name, entry);
    }
    testing::replay_corpus(image_tests / "fixtures" / "bad-tga", &fuzz::read_tga);
}

// Files that break other TGA loaders: each is refused with the reader's own error.
TEST(FuzzCorpus, MalformedTgaFilesAreRefused) {
    const std::vector<fs::path> files = testing::corpus_files(image_tests / "fixtures" / "bad-tga");
    // Pins the number of files, since a missing or empty folder would otherwise let the loop pass
    // without testing anything.
    EXPECT_EQ(files.size(), 26u);
    for (const fs::path& file : files) {
        for (bool growable : {false, true}) {
            testing::MemoryFiles memory(growable);
            memory.add("bad.tga", testing::read_bytes(file.string()));
            TargaImageParser parser;
            parser.set_file_system(&memory);
            parser.set_path("bad.tga");
            try {
                parser.open();
                // Room for 16 x 16 pixels of four bytes, 1024 bytes in all, matching the request
                // below.
                testing::Guarded out(static_cast<size_t>(4 * 16 * 16));
                // Stays inside the try block because a file may pass open() and be refused only
                // when its pixels are read.
                parser.read(out.data(), nullptr, ImageInfo{11, 16, 16});
                ADD_FAILURE() << file << " was read";
            } catch (const ImageParserException& e) {
                // rfind with position 0 can match only at the start, so this checks that the
                // message begins with the path.
                EXPECT_EQ(std::string(e.what()).rfind("bad.tga: ", 0), 0u) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace kst
