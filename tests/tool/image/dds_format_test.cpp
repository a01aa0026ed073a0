/*
 * Checks how many levels `load_image` takes from a DDS file, and that a cube map is reported as
 * one without yielding images or a size.
 */
#include "tool/image/dds_format.h"

#include <gtest/gtest.h>

#include "image_test_support.h"
#include "tests/support/temp_dir.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {
namespace {

using testing::expect_same_pixels;
using testing::refusal;
using testing::stored_chain;
using testing::TempDir;
using testing::write_argb_dds;

TEST(LoadImage, DdsLevelsTopDownUpToMaxLevels) {
    TempDir dir;
    const std::vector<Bitmap> chain = stored_chain(8, 4, 4);
    write_argb_dds(dir.file("c.dds"), chain);
    // Zero asks for all four stored levels; 9 is more than the file has and is cut to 4.
    for (uint32_t max_levels : {0u, 1u, 2u, 9u}) {
        MipChain images;
        // Starts true, so the load must clear it for a plain texture.
        bool is_cube = true;
        ASSERT_NO_THROW(load_image(dir.file("c.dds"), images, is_cube, max_levels));
        EXPECT_FALSE(is_cube);
        const std::size_t expected = max_levels == 0 ? 4 : std::min<std::size_t>(max_levels, 4);
        ASSERT_EQ(images.size(), expected);
        for (std::size_t k = 0; k < expected; ++k) {
            expect_same_pixels(images[k].get(), chain[k].get());
        }
    }
}

TEST(LoadImage, DdsCubeMapAppendsNothing) {
    TempDir dir;
    write_argb_dds(dir.file("sky.dds"), stored_chain(4, 4, 1), true);
    MipChain images;
    // Starts false here, so the load has to set it.
    bool is_cube = false;
    EXPECT_NO_THROW(load_image(dir.file("sky.dds"), images, is_cube, 0));
    EXPECT_TRUE(is_cube);
    EXPECT_TRUE(images.empty());
    // It has no single size.
    int32_t w = 0, h = 0;
    EXPECT_EQ(refusal([&] { read_image_size(dir.file("sky.dds"), w, h); }), "it is a cube map");
    EXPECT_EQ(refusal([&] { read_loaded_size(dir.file("sky.dds"), w, h); }), "it is a cube map");
}

}  // namespace
}  // namespace sheetcook
