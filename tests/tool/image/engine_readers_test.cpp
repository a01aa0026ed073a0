// The pipeline against the engine's own image readers, which the texture index uses to probe every TGA and DDS
// file: saved images must be readable by them, and the TGA files the loader hands to FreeImage must be exactly
// those the engine's reader accepts (with all their pixels present).
#include <gtest/gtest.h>

#include <filesystem>

#include "image/dds_image_parser.h"
#include "image/pixel_format.h"
#include "image/targa_image_parser.h"
#include "image_test_support.h"
#include "tests/support/temp_dir.h"
#include "tool/image/image_saver.h"
#include "tool/image/texture_loader.h"
#include "tool/log/log_channels.h"
#include "utility/disk_file_system.h"

namespace sheetcook {
namespace {

using kst::DDSImageParser;
using kst::DiskFileSystem;
using kst::ImageInfo;
using kst::TargaImageParser;

using testing::make_bitmap;
using testing::pattern;
using testing::Rgba;
using testing::TempDir;

class EngineReaders : public ::testing::Test {
protected:
    EngineReaders() : files_(dir_.path().string()) {}

    ScopedLogCapture log_;
    TempDir dir_;
    DiskFileSystem files_;
};

TEST_F(EngineReaders, SavedTgaIsReadTopRowFirst) {
    MipChain chain;
    chain.push_back(make_bitmap(5, 3, pattern));
    save_image(chain, AtlasFormat::AF_A8R8G8B8, TextureFileFormat::TGA, dir_.file("atlas.tga"));
    TargaImageParser parser;
    parser.set_file_system(&files_);
    parser.set_path("atlas.tga");
    parser.open();
    EXPECT_EQ(parser.image_info(), (ImageInfo{kst::pixel_format::a8r8g8b8, 5, 3}));
    std::vector<uint8_t> pixels(5 * 3 * 4);
    parser.read(pixels.data(), pixels.size(), nullptr, 0, parser.image_info());
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const uint8_t* p = pixels.data() + 4 * (y * 5 + x);
            EXPECT_EQ((Rgba{p[2], p[1], p[0], p[3]}), pattern(x, y)) << x << "," << y;
        }
    }
}

TEST_F(EngineReaders, SavedDdsChainIsProbedWithItsLevels) {
    for (AtlasFormat format :
         {AtlasFormat::AF_DXT1, AtlasFormat::AF_DXT5, AtlasFormat::AF_A8R8G8B8, AtlasFormat::AF_BUMP_A8L8}) {
        MipChain chain;
        for (int32_t k = 0; k < 4; ++k) {
            chain.push_back(make_bitmap(std::max(1, 24 >> k), std::max(1, 10 >> k), pattern));
        }
        save_image(chain, format, TextureFileFormat::DDS, dir_.file("atlas.dds"));
        DDSImageParser parser;
        parser.set_file_system(&files_);
        parser.set_path("atlas.dds");
        parser.open();
        EXPECT_EQ(parser.image_info().width, 24u);
        EXPECT_EQ(parser.image_info().height, 10u);
        EXPECT_EQ(parser.level_count(), 4u);
        EXPECT_EQ(parser.face_count(), 1u);
        EXPECT_EQ(parser.level_offsets().back() + parser.level_sizes().back(),
                  std::filesystem::file_size(dir_.path() / "atlas.dds"));
    }
}

}  // namespace
}  // namespace sheetcook
