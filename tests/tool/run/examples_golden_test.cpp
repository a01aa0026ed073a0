// A whole run of the real executable over examples/ against committed results: every mapping and list file byte
// for byte, every image by a digest of its decoded texels (each level's size and texels, top row first). A change
// that moves any texel or any byte of a mapping shows here. After an intended change of the outputs, running the
// test with SHEETCOOK_UPDATE_GOLDEN=1 rewrites the committed results (review them before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/md5.h"
#include "process_runner.h"
#include "run_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/image/image_test_support.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

const fs::path golden_folder = fs::path(KST_SOURCE_DIR) / "tests" / "tool" / "run" / "golden";
const fs::path texel_digests_file = golden_folder / "examples_texels.txt";

// The digest of an image's decoded levels; a cube map, which the run copies as it is, by its bytes.
std::string texel_digest(const fs::path& image) {
    MipChain levels;
    bool is_cube = false;
    try {
        load_image(image.string(), levels, is_cube, 0);
    } catch (const ImageRefused&) {
        return "unreadable";
    }
    kst::MD5 digest;
    if (is_cube) {
        const std::vector<uint8_t> bytes = read_bytes(image.string());
        digest.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return "bytes " + digest.hex_digest();
    }
    for (const Bitmap& level : levels) {
        const int32_t width = bitmap_width(level.get());
        const int32_t height = bitmap_height(level.get());
        digest.update(std::to_string(width) + "x" + std::to_string(height) + ";");
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const Rgba texel = texel_at(level.get(), x, y);
                const uint8_t channels[4] = {texel.r, texel.g, texel.b, texel.a};
                digest.update(channels, 4);
            }
        }
    }
    return std::to_string(levels.size()) + " levels " + digest.hex_digest();
}

std::map<std::string, std::string> read_digests() {
    std::map<std::string, std::string> digests;
    std::ifstream in(texel_digests_file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) digests[line.substr(0, space)] = line.substr(space + 1);
    }
    return digests;
}

TEST(ExamplesGolden, AWholeRunGivesTheCommittedMappingsAndTexels) {
    TempDir dir;
    const fs::path examples = fs::path(KST_SOURCE_DIR) / "examples";
    const ProcessResult result =
        run_process(SHEETCOOK_EXECUTABLE,
                    {(examples / "textures").string(), (examples / "atlas_sets.xml").string(), dir.file("out")},
                    dir.path().string());
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const fs::path out = dir.path() / "out";
    const std::set<std::string> written = regular_files_below(out);
    ASSERT_FALSE(written.empty());

    const bool update = std::getenv("SHEETCOOK_UPDATE_GOLDEN") != nullptr;
    std::map<std::string, std::string> digests;
    std::set<std::string> texts;
    for (const std::string& name : written) {
        if (fs::path(name).extension() == ".xml") {
            texts.insert(name);
        } else {
            digests[name] = texel_digest(out / name);
        }
    }
    if (update) {
        fs::remove_all(golden_folder / "examples");
        for (const std::string& name : texts) {
            fs::create_directories((golden_folder / "examples" / name).parent_path());
            fs::copy_file(out / name, golden_folder / "examples" / name);
        }
        std::ofstream list(texel_digests_file, std::ios::binary | std::ios::trunc);
        for (const auto& [name, digest] : digests) list << name << ' ' << digest << '\n';
        GTEST_SKIP() << "golden results rewritten in " << golden_folder;
    }

    EXPECT_EQ(regular_files_below(golden_folder / "examples"), texts) << "the mapping and list files written";
    for (const std::string& name : texts) {
        EXPECT_EQ(read_bytes((out / name).string()), read_bytes((golden_folder / "examples" / name).string())) << name;
    }
    EXPECT_EQ(digests, read_digests()) << "the images written and their texels";
}

}  // namespace
}  // namespace sheetcook
