// Files written by the DXT layer, read back by the engine's DDS reader: the generator's texture index probes
// every DDS file with it, converted textures included.
#include <gtest/gtest.h>

#include <random>

#include "dds_memory.h"
#include "image/dds_image_parser.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tool/dxt/dxt_kit.h"
#include "utility/disk_file_system.h"

namespace dxtkit {
namespace {

class EngineReader : public ::testing::Test {
protected:
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        kst::testing::write_bytes(dir_.file(name), bytes);
    }

    kst::testing::TempDir dir_;
    kst::DiskFileSystem files_{dir_.path().string()};
};

TEST_F(EngineReader, ReadsTheHeaderAndLevelsOfEveryFormat) {
    const struct {
        int format;
        uint32_t engine_format;
    } cases[] = {{kDXT1, 20}, {kDXT3, 23}, {kDXT5, 25}, {k8888, 11}, {kA8L8, 14}};
    std::mt19937 rng(31);
    for (auto [w, h] : {std::pair{64u, 16u}, std::pair{30u, 6u}}) {
        const DxtImage image = testing::random_image(w, h, 5, rng);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " format " << c.format);
            const std::vector<uint8_t> bytes = testing::compress_to_bytes(image, c.format, kQualityFastest);
            write("t.dds", bytes);
            kst::DDSImageParser parser;
            parser.set_file_system(&files_);
            parser.set_path("t.dds");
            parser.open();
            EXPECT_EQ(parser.image_info().format, c.engine_format);
            EXPECT_EQ(parser.image_info().width, w);
            EXPECT_EQ(parser.image_info().height, h);
            EXPECT_EQ(parser.level_count(), 5u);
            EXPECT_EQ(parser.face_count(), 1u);
            // The engine lays the levels out exactly where the layer wrote them.
            uint64_t offset = 128;
            for (uint32_t k = 0; k < 5; ++k) {
                EXPECT_EQ(parser.level_offsets()[k], offset) << "level " << k;
                offset += parser.level_sizes()[k];
            }
            EXPECT_EQ(offset, bytes.size());
            // Level 0 in its stored form is the layer's bytes.
            std::vector<uint8_t> level0(parser.level_sizes()[0]);
            parser.read(level0.data(), level0.size(), nullptr, 0, parser.image_info());
            EXPECT_EQ(level0, std::vector<uint8_t>(bytes.begin() + 128,
                                                   bytes.begin() + 128 + static_cast<std::ptrdiff_t>(level0.size())));
            parser.close();
        }
    }
}

}  // namespace
}  // namespace dxtkit
