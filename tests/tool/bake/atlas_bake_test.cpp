/*
 * Bakes small atlases from generated textures and checks the saved images, mapping files and log
 * text against values worked out by hand or by the same loader. Most tests follow one path: a
 * bench makes the textures, references to them are inserted into an atlas, the bake writes below
 * the bench's output root, and the result is read back from disk. A few call the level count,
 * tinting, blitting, statistics or path functions directly. A bake also changes the atlas it is
 * given, shrinking its size and tiled boxes, so tests that bake the same atlas again for another
 * result reset and refill it first.
 */
#include "tool/bake/atlas_bake.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "bake_fixtures.h"
#include "tool/image/image_composition.h"
#include "tool/log/log_channels.h"
#include "tool/text/unfinished_files.h"

namespace sheetcook {
namespace {

using testing::error_of;
using testing::exists;
using testing::pattern;
using testing::read_file;
using testing::read_image;
using testing::Rgba;
using testing::texel_at;
using testing::TextureBench;

// The category is the same throughout because it appears in the expected mapping text. An nr_mips
// of 0 asks for the full chain down to one texel. Options stay at their defaults, so a test that
// needs draft mode, tags or an extra bitmap sets them on the returned value.
BakeParams params_for(const TextureBench& bench, const std::string& name, TextureFileFormat file_format,
                      int32_t nr_mips, AtlasFormat texel_format = AtlasFormat::AF_A8R8G8B8) {
    BakeParams params;
    params.output_root = bench.output_root();
    params.atlas_name = name;
    params.category = "cat";
    params.nr_mips = nr_mips;
    params.texel_format = texel_format;
    params.file_format = file_format;
    return params;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
// calling test carries on. Tests that depend on where a texture landed therefore check the
// placement themselves before baking.
void insert(Atlas& atlas, const TextureRef& texture) { ASSERT_TRUE(atlas.insert(texture, true, false)); }

// The texture as the bake loads it on its own, for the levels it should have copied.
LoadedTexture loaded(const TextureInfo& info, bool build_mips, const TextureRef& ref) {
    // Size, rotation and filter come from the reference, since the expected levels match the baked
    // ones only when both were loaded with the same settings.
    LoadedTexture texture(info.file.path, false);
    texture.load_texture(build_mips, ref.forced_width, ref.forced_height, ref.rotation, ref.mip_filter);
    return texture;
}

// The mean of two averages in the range 0 to 1, cut down to a byte rather than rounded: 0.5 and
// 0.25 give 0.375, times 255 is 95.625, so 95.
uint8_t fill_byte(float a, float b) { return static_cast<uint8_t>((a + b) / 2.0f * 255.0f); }

// Two textures in one row: a takes columns 0 to 3, and b takes columns 4 and 5 of the top two
// rows. That leaves 12 of the 32 texels for the fill, whose colour is the mean of the two
// textures' averages with equal weight, although a has four times the texels of b.
TEST(AtlasBake, PlacesTexturesFillsTheRestAndWritesTheMappingFile) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& a = bench.add_pattern("a", 4, 4);
    const Rgba blue{10, 20, 30, 255};
    TextureInfo& b = bench.add_uniform("b", 2, 2, blue);
    Atlas atlas(8, 8);
    insert(atlas, TextureBench::ref(a));
    insert(atlas, TextureBench::ref(b));
    bake_atlas(atlas, params_for(bench, "one", TextureFileFormat::PNG, 1));

    EXPECT_EQ(atlas.width(), 8);
    EXPECT_EQ(atlas.height(), 4);  // shrunk to what the boxes use
    const MipChain images = read_image(bench.out("one/atlas.png"));
    ASSERT_EQ(images.size(), 1u);
    FIBITMAP* image = images[0].get();
    ASSERT_EQ(bitmap_width(image), 8);
    ASSERT_EQ(bitmap_height(image), 4);

    float average_a[4], average_b[4];
    const Bitmap source_a = testing::make_bitmap(4, 4, pattern);
    average_color_of(source_a.get(), average_a);
    // A uniform texture's average is its own colour, so it is written out directly. The alpha
    // entry stays unset and is never read, because the fill's alpha is 0 whatever the textures
    // hold.
    average_b[0] = 10.0f / 255.0f, average_b[1] = 20.0f / 255.0f, average_b[2] = 30.0f / 255.0f;
    const Rgba fill{fill_byte(average_a[0], average_b[0]), fill_byte(average_a[1], average_b[1]),
                    fill_byte(average_a[2], average_b[2]), 0};
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const Rgba expected = x < 4 ? pattern(x, y) : (x < 6 && y < 2) ? blue : fill;
            EXPECT_EQ(texel_at(image, x, y), expected) << x << "," << y;
        }
    }

    // The boxes cover 16 + 4 = 20 of 32 texels, which is 62.5% and is reported as 62. The 32 is
    // the shrunk 8 x 4 size, not the 8 x 8 the atlas began with.
    EXPECT_EQ(log.statistics(), "Baked atlas one, 62% used (2 textures)\n");
    EXPECT_EQ(log.debug(),
              "Baking... \nAdjusting tiling width/shrinking... done.\nCreating atlas image... "
              "loading/filtering mips/calculating average color... filling... blitting.... dilating... done.\n"
              "Saving to disk... done.\ndone baking.\n");
    // Offsets and scales are pulled in by half a texel on each side. For a, u_off is 0.5 / 8 =
    // 0.0625 and u_scale is (4 - 1) / 8 = 0.375. v_off points at the box's bottom row: (4 - 0.5) /
    // 4 = 0.875 for a and (2 - 0.5) / 4 = 0.375 for b. The comparison is exact, so the double
    // space after groups and the CRLF line ends count too.
    EXPECT_EQ(read_file(bench.out("one/tdb_atlas_set.xml")),
              "<atlas_set name=\"one\" category=\"cat\" allow_autoload=\"true\">\r\n"
              "\t<atlas_mapping texture=\"a\" groups=\"\"  u_off=\"0.0625\" v_off=\"0.875\" u_scale=\"0.375\" "
              "v_scale=\"0.75\" rotation=\"0\" tiled_u=\"false\" tiled_v=\"false\" orig_name=\"a\" "
              "orig_mip_filter=\"KAISER_GAMMA\" orig_forced_width=\"-1\" orig_forced_height=\"-1\" />\r\n"
              "\t<atlas_mapping texture=\"b\" groups=\"\"  u_off=\"0.5625\" v_off=\"0.375\" u_scale=\"0.125\" "
              "v_scale=\"0.25\" rotation=\"0\" tiled_u=\"false\" tiled_v=\"false\" orig_name=\"b\" "
              "orig_mip_filter=\"KAISER_GAMMA\" orig_forced_width=\"-1\" orig_forced_height=\"-1\" />\r\n"
              "</atlas_set>\r\n");
}

// Both references share one texture record but differ in rotation, so a bake that loaded the
// texture once and reused that image for both placements would fail on the second.
TEST(AtlasBake, TheSameTexturePlacedTwiceKeepsEachPlacementsRotation) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_pattern("t", 4, 2);
    Atlas atlas(8, 8);
    TextureRef upright = TextureBench::ref(t);
    TextureRef turned = TextureBench::ref(t);
    turned.rotation = 90;
    turned.rename_to = "t_turned";
    insert(atlas, upright);
    insert(atlas, turned);
    // The loops below read the turned copy from column 4 on. Stopping here keeps a change in
    // packing from looking like a fault in the rotation.
    ASSERT_EQ(atlas.placements()[1].x, 4);
    bake_atlas(atlas, params_for(bench, "twice", TextureFileFormat::TGA, 1));

    const MipChain images = read_image(bench.out("twice/atlas.tga"));
    ASSERT_EQ(images.size(), 1u);
    FIBITMAP* image = images[0].get();
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(texel_at(image, x, y), pattern(x, y)) << x << "," << y;
        }
    }
    // A quarter turn clockwise: the left column becomes the top row.
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 2; ++x) {
            // Traced for the top row: (0, 0) takes source (0, 1) and (1, 0) takes source (0, 0),
            // so the source's left column is read from bottom to top.
            EXPECT_EQ(texel_at(image, 4 + x, y), pattern(y, 1 - x)) << x << "," << y;
        }
    }
    // Each box covers 8 texels, 16 of 32 together, while the texture count is 1 because both
    // placements point to the same record.
    EXPECT_EQ(log.statistics(), "Baked atlas twice, 50% used (1 textures)\n");
}

// The wall is 2 texels wide and tiled in u, and the 8-texel floor sets the atlas width, so four
// copies of the wall fill its row. After the bake the wall's box is one copy again, which is what
// the mapping and the statistics use.
TEST(AtlasBake, ATiledTextureIsRepeatedOnEveryLevelAndMappedByOneCopy) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& wall = bench.add_pattern("wall_x_", 2, 2);
    wall.tiled_u = true;
    TextureInfo& floor = bench.add_uniform("floor", 8, 2, Rgba{200, 100, 50, 255});
    Atlas atlas(8, 8);
    insert(atlas, TextureBench::ref(wall));
    insert(atlas, TextureBench::ref(floor));
    bake_atlas(atlas, params_for(bench, "tiles", TextureFileFormat::DDS, 0));

    const MipChain images = read_image(bench.out("tiles/atlas.dds"));
    ASSERT_EQ(images.size(), 4u);  // 8 x 4, 4 x 2, 2 x 1, 1 x 1
    EXPECT_EQ(bitmap_width(images[3].get()), 1);
    EXPECT_EQ(bitmap_height(images[3].get()), 1);
    LoadedTexture expected = loaded(wall, true, TextureBench::ref(wall));
    // A 2 x 2 texture has just two levels of its own, so the comparison stops there although the
    // atlas has four.
    ASSERT_EQ(expected.images().size(), 2u);
    for (int32_t level = 0; level < 2; ++level) {
        FIBITMAP* atlas_level = images[level].get();
        FIBITMAP* wall_level = expected.images()[level].get();
        // The repeat distance shrinks with the level: 2 texels on level 0 and 1 on level 1, where
        // each column must show the same texel.
        const int32_t tile = bitmap_width(wall_level);
        for (int32_t x = 0; x < bitmap_width(atlas_level); ++x) {
            EXPECT_EQ(texel_at(atlas_level, x, 0), texel_at(wall_level, x % tile, 0)) << level << ":" << x;
        }
    }
    EXPECT_EQ(atlas.placements()[0].width, 2);
    // The tiled direction is not pulled in by half a texel, so u_scale is 2 / 8 = 0.25, a whole
    // repeat. v is not tiled and keeps the inset: (2 - 1) / 4 = 0.25. The two numbers agree only
    // by the choice of sizes.
    EXPECT_NE(read_file(bench.out("tiles/tdb_atlas_set.xml"))
                  .find("texture=\"wall_x_\" groups=\"\"  u_off=\"0.0625\" v_off=\"0.375\" u_scale=\"0.25\" "
                        "v_scale=\"0.25\" rotation=\"0\" tiled_u=\"true\""),
              std::string::npos);
    // One copy of the wall counts, not four: 4 + 16 = 20 of 32 texels.
    EXPECT_EQ(log.statistics(), "Baked atlas tiles, 62% used (2 textures)\n");
}

TEST(AtlasBake, ATextureThatDoesNotFillItsAreaEvenlyIsRescaledIntoIt) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_pattern("t", 4, 4);
    TextureRef ref = TextureBench::ref(t);
    ref.forced_width = 3;  // a forced height of 0 keeps the image's size: the blit scales it into its box
    ref.forced_height = 0;
    // Without the half-texel inset the scales checked at the end are plain ratios: 3 / 4 = 0.75
    // and 4 / 4 = 1.
    ref.texel_offset = 0.0f;
    Atlas atlas(4, 4);
    insert(atlas, ref);
    bake_atlas(atlas, params_for(bench, "scaled", TextureFileFormat::PNG, 1));

    const LoadedTexture source = loaded(t, true, ref);
    // The loaded image is still 4 x 4 while the box is 3 x 4, so the expected texels are made with
    // the same bicubic filter the blit has to use; another filter would give different bytes.
    const Bitmap expected = rescale_bitmap(source.images()[0].get(), 3, 4, FILTER_BICUBIC);
    const MipChain images = read_image(bench.out("scaled/atlas.png"));
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(texel_at(images[0].get(), x, y), texel_at(expected.get(), x, y)) << x << "," << y;
        }
    }
    // The box still describes the whole stretched texture.
    EXPECT_EQ(atlas.placements()[0].width, 3);
    EXPECT_EQ(atlas.placements()[0].height, 4);
    EXPECT_NE(read_file(bench.out("scaled/tdb_atlas_set.xml")).find("u_scale=\"0.75\" v_scale=\"1\""),
              std::string::npos);
}

// The blit is called directly on a hand-made placement, which gives a repeat count in both
// directions without depending on the packer: 4 / 2 = 2 copies across and 6 / 2 = 3 down.
TEST(AtlasBake, AnAreaOfTwoByThreeCopiesHoldsSixCopiesOnEveryLevel) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_pattern("t_xy_", 2, 2);
    TextureRef ref = TextureBench::ref(t);
    ref.mip_filter = MipFilter::BOX;
    LoadedTexture texture = loaded(t, true, ref);
    ASSERT_EQ(texture.images().size(), 2u);
    Placement placement;
    placement.x = 2;
    placement.y = 2;
    placement.width = 4;
    placement.height = 6;
    placement.texture = ref;
    MipChain chain;
    // Both levels start out fully zero, so a texel written outside the area shows up as a
    // mismatch.
    chain.push_back(testing::make_bitmap(8, 8, [](int32_t, int32_t) { return Rgba{0, 0, 0, 0}; }));
    chain.push_back(testing::make_bitmap(4, 4, [](int32_t, int32_t) { return Rgba{0, 0, 0, 0}; }));
    blit_texture(placement, chain, texture, false, false);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            // There is no upper limit on y because the area ends at 2 + 6 = 8, the height of the
            // level.
            const bool inside = x >= 2 && x < 6 && y >= 2;
            const Rgba expected = inside ? pattern(x % 2, y % 2) : Rgba{0, 0, 0, 0};
            EXPECT_EQ(texel_at(chain[0].get(), x, y), expected) << x << "," << y;
        }
    }
    // The texture's second level is a single texel, so the six copies on level 1 are this one
    // colour over an area of 2 x 3 at (1, 1).
    const Rgba small = texel_at(texture.images()[1].get(), 0, 0);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x < 3 && y >= 1;
            const Rgba expected = inside ? small : Rgba{0, 0, 0, 0};
            EXPECT_EQ(texel_at(chain[1].get(), x, y), expected) << x << "," << y;
        }
    }
}

// Halving 12 x 16 gives 6 x 8, 3 x 4, 1 x 2 and 1 x 1, five levels in all. The thin texture starts
// at column 8, 4 and 2 on the first three, at column 1 of a one-column level on the fourth, and at
// column 0 on the last.
TEST(AtlasBake, ALevelTooSmallForAPlacementLeavesItOut) {
    ScopedLogCapture log;
    TextureBench bench;
    const Rgba green{0, 200, 0, 255};
    const Rgba blue{0, 0, 200, 255};
    TextureRef wide = TextureBench::ref(bench.add_uniform("wide", 8, 16, green));
    TextureRef thin = TextureBench::ref(bench.add_uniform("thin", 2, 16, blue));
    wide.mip_filter = MipFilter::BOX;
    thin.mip_filter = MipFilter::BOX;
    // 12 texels wide: level 3 is one texel wide, and the thin texture at x = 8 lies beyond it.
    Atlas atlas(12, 16);
    insert(atlas, wide);
    insert(atlas, thin);
    ASSERT_EQ(atlas.placements()[1].x, 8);
    bake_atlas(atlas, params_for(bench, "narrow", TextureFileFormat::DDS, 0));

    const MipChain images = read_image(bench.out("narrow/atlas.dds"));
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(texel_at(images[0].get(), 8, 5), blue);
    EXPECT_EQ(texel_at(images[1].get(), 4, 5), blue);
    EXPECT_EQ(texel_at(images[2].get(), 1, 1), green);
    // The thin texture's width of 2 divides down to nothing here, yet it still gets one column,
    // next to the wide texture's columns 0 and 1.
    EXPECT_EQ(texel_at(images[2].get(), 2, 1), blue);
    ASSERT_EQ(bitmap_width(images[3].get()), 1);
    EXPECT_EQ(texel_at(images[3].get(), 0, 1), green);
    // On the last level both start at texel 0, and the later placement is pasted last.
    EXPECT_EQ(texel_at(images[4].get(), 0, 0), blue);
}

// The box is 3 + 8 + 3 = 14 texels on a side, with the texture at (3, 3). Pad texels repeat the
// nearest texel of the area, so clamping the coordinates gives the expected source: (0, 0) comes
// from pattern(0, 0), and (13, 5) comes from pattern(7, 2).
TEST(AtlasBake, PadsAreDilatedWithEdgesAndCornersAndNarrowWithTheLevel) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_pattern("t", 8, 8);
    TextureRef ref = TextureBench::ref(t);
    ref.pad_texels_u = 3;
    ref.pad_texels_v = 3;
    Atlas atlas(16, 16);
    insert(atlas, ref);
    bake_atlas(atlas, params_for(bench, "pads", TextureFileFormat::DDS, 0));

    const MipChain images = read_image(bench.out("pads/atlas.dds"));
    ASSERT_EQ(images.size(), 5u);
    FIBITMAP* top = images[0].get();
    for (int32_t y = 0; y < 14; ++y) {
        for (int32_t x = 0; x < 14; ++x) {
            const int32_t sx = std::clamp(x, 3, 10);
            const int32_t sy = std::clamp(y, 3, 10);
            EXPECT_EQ(texel_at(top, x, y), pattern(sx - 3, sy - 3)) << x << "," << y;
        }
    }
    EXPECT_EQ(texel_at(top, 14, 5).a, 0);  // fill beyond the box

    // Level 1: the pad is one texel wide; the area is (1, 1) to (5, 5).
    FIBITMAP* one = images[1].get();
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            // The level is compared with itself: its pad must repeat its own edge texels, so the
            // test need not know what the mip filter made of the pattern.
            EXPECT_EQ(texel_at(one, x, y), texel_at(one, std::clamp(x, 1, 4), std::clamp(y, 1, 4))) << x << "," << y;
        }
    }
    // On this level the box ends at 1 + 4 + 1 = 6, so column 6 and row 6 must still be fill. A pad
    // rounded up to two texels would reach them.
    EXPECT_EQ(texel_at(one, 6, 2).a, 0);
    EXPECT_EQ(texel_at(one, 2, 6).a, 0);
}

// The area's width of 2 divides to 0 on level 2, but the blit still writes one texel there. The
// pads must be copied from that texel, not from a column worked out from the zero width. One
// uniform colour keeps the filter out of the expected values.
TEST(AtlasBake, PadsWiderThanTheAreaOnALevelSpreadTheTexelTheBlitWrote) {
    ScopedLogCapture log;
    TextureBench bench;
    const Rgba colour{30, 60, 90, 255};
    TextureRef ref = TextureBench::ref(bench.add_uniform("post", 2, 8, colour));
    ref.mip_filter = MipFilter::BOX;
    ref.pad_texels_u = 4;
    Atlas atlas(16, 8);
    insert(atlas, ref);
    bake_atlas(atlas, params_for(bench, "post", TextureFileFormat::DDS, 0));

    // Level 2 is 4 x 2: the two-texel area shrinks to column 1, and the pad to one column on each side.
    const MipChain images = read_image(bench.out("post/atlas.dds"));
    ASSERT_GE(images.size(), 3u);
    FIBITMAP* level = images[2].get();
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(texel_at(level, x, y), colour) << x << "," << y;
        }
        EXPECT_EQ(texel_at(level, 3, y).a, 0) << y;  // fill
    }
}

// The tagged texels are the four corners of the texture's area, at 1 and 4 in each direction.
// Dilation comes after tagging, so each red corner spreads over its neighbouring pad into a 2 x 2
// block, while pads along the middle of the edges stay grey.
TEST(AtlasBake, ColourTagsMarkLevelZeroCornersAndSpreadIntoThePads) {
    ScopedLogCapture log;
    TextureBench bench;
    const Rgba grey{90, 90, 90, 255};
    const Rgba red{255, 0, 0, 255};
    TextureInfo& t = bench.add_uniform("t", 4, 4, grey);
    TextureRef ref = TextureBench::ref(t);
    ref.pad_texels_u = 1;
    ref.pad_texels_v = 1;
    ref.mip_filter = MipFilter::BOX;
    Atlas atlas(8, 8);
    insert(atlas, ref);
    BakeParams params = params_for(bench, "tags", TextureFileFormat::DDS, 0);
    params.options.color_tag_atlases = true;
    bake_atlas(atlas, params);

    const MipChain images = read_image(bench.out("tags/atlas.dds"));
    FIBITMAP* top = images[0].get();
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            const bool corner_column = x <= 1 || x >= 4;
            const bool corner_row = y <= 1 || y >= 4;
            EXPECT_EQ(texel_at(top, x, y), corner_column && corner_row ? red : grey) << x << "," << y;
        }
    }
    // The tags are not carried into the smaller levels, so the corner that is red on level 0 must
    // not be red there.
    for (std::size_t level = 1; level < images.size(); ++level) {
        EXPECT_NE(texel_at(images[level].get(), 0, 0), red) << level;
    }
}

TEST(AtlasBake, MipTintsColourEveryLevelButTheFirst) {
    MipChain chain;
    // Twelve levels are the fewest that show the tints starting over, as level 11 has the same
    // colour as level 1. The sizes do not shrink, since tinting works on each image by itself. The
    // alpha of 77 must survive.
    for (int level = 0; level < 12; ++level) {
        chain.push_back(testing::make_bitmap(1, 1, [](int32_t, int32_t) { return Rgba{255, 255, 255, 77}; }));
    }
    tint_mips(chain);
    EXPECT_EQ(texel_at(chain[0].get(), 0, 0), (Rgba{255, 255, 255, 77}));
    EXPECT_EQ(texel_at(chain[1].get(), 0, 0), (Rgba{255, 50, 50, 77}));
    EXPECT_EQ(texel_at(chain[2].get(), 0, 0), (Rgba{50, 255, 50, 77}));
    EXPECT_EQ(texel_at(chain[4].get(), 0, 0), (Rgba{245, 132, 248, 77}));
    EXPECT_EQ(texel_at(chain[10].get(), 0, 0), (Rgba{255, 50, 255, 77}));
    EXPECT_EQ(texel_at(chain[11].get(), 0, 0), (Rgba{255, 50, 50, 77}));

    const Bitmap black = testing::make_bitmap(2, 1, [](int32_t, int32_t) { return Rgba{0, 100, 0, 5}; });
    // Half of the old colour plus half of the tint: red 0 and 100 give 50, green 100 and 0 give
    // 50, blue 0 and 255 give 127.5, cut to 127. Alpha is left alone.
    tint_image(black.get(), 100, 0, 255, 0.5f);
    EXPECT_EQ(texel_at(black.get(), 1, 0), (Rgba{50, 50, 127, 5}));
}

// White texels stay white through the filter, so the saved levels must show the same tinted
// colours as when the tint is applied directly to a white chain.
TEST(AtlasBake, TagMipsTintsTheSavedChain) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_uniform("t", 4, 4, Rgba{255, 255, 255, 255});
    TextureRef ref = TextureBench::ref(t);
    ref.mip_filter = MipFilter::BOX;
    Atlas atlas(4, 4);
    insert(atlas, ref);
    BakeParams params = params_for(bench, "tint", TextureFileFormat::DDS, 0);
    params.options.tag_mip_levels = true;
    bake_atlas(atlas, params);
    const MipChain images = read_image(bench.out("tint/atlas.dds"));
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(texel_at(images[0].get(), 0, 0), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(texel_at(images[1].get(), 0, 0), (Rgba{255, 50, 50, 255}));
    EXPECT_EQ(texel_at(images[2].get(), 0, 0), (Rgba{50, 255, 50, 255}));
}

// The larger side sets the full chain: 256 halves eight times to reach 1, giving 9 levels, and
// 2048 x 16 gives 12. A larger request is cut to the full chain, so 20 becomes 9, and 5 for a
// single texel becomes 1.
TEST(AtlasBake, LevelCountFollowsNrMipsTheFullChainAndDraftMode) {
    ScopedLogCapture log;
    const struct {
        int32_t nr_mips, width, height, levels;
    } cases[] = {{0, 256, 128, 9}, {20, 256, 128, 9}, {9, 256, 128, 9},  {3, 256, 128, 3},
                 {1, 256, 128, 1}, {0, 1, 1, 1},      {0, 2048, 16, 12}, {5, 1, 1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(atlas_level_count(c.nr_mips, c.width, c.height, "s", RunOptions()), c.levels)
            << c.nr_mips << " " << c.width;
    }
    RunOptions draft;
    draft.draft = true;
    EXPECT_EQ(atlas_level_count(0, 256, 128, "s", draft), 1);
    EXPECT_EQ(atlas_level_count(7, 256, 128, "s", draft), 1);
    // A negative count is refused even in draft mode, so the check has to come before the draft
    // shortcut that returns 1.
    EXPECT_EQ(error_of([&] { atlas_level_count(-1, 256, 128, "s", draft); }), "nr_mips must not be negative in set s");
}

TEST(AtlasBake, AFullChainEndsInOneTexelAndDraftModeSavesOneLevel) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_uniform("t", 256, 128, Rgba{1, 2, 3, 4});
    TextureRef ref = TextureBench::ref(t);
    ref.mip_filter = MipFilter::BOX;
    Atlas atlas(256, 128);
    insert(atlas, ref);
    bake_atlas(atlas, params_for(bench, "full", TextureFileFormat::DDS, 0));
    const MipChain full = read_image(bench.out("full/atlas.dds"));
    ASSERT_EQ(full.size(), 9u);
    EXPECT_EQ(bitmap_width(full[8].get()), 1);
    EXPECT_EQ(bitmap_height(full[8].get()), 1);
    EXPECT_EQ(texel_at(full[8].get(), 0, 0), (Rgba{1, 2, 3, 4}));

    // The texture fills the whole atlas, so the atlas must be emptied before the same texture can
    // go in again.
    atlas.reset();
    insert(atlas, ref);
    BakeParams draft = params_for(bench, "draft", TextureFileFormat::DDS, 4);
    draft.options.draft = true;
    bake_atlas(atlas, draft);
    EXPECT_EQ(read_image(bench.out("draft/atlas.dds")).size(), 1u);
}

// The placements are set by hand, without packing or baking. Their boxes cover 65536 + 16384 =
// 81920 of 131072 texels, or 62.5%, reported as 62.
TEST(AtlasBake, StatisticsCountBoxesAndDistinctTextures) {
    TextureInfo stone, wall;
    Atlas atlas(512, 256);
    Placement first;
    first.width = 256;
    first.height = 256;
    first.texture.info = &stone;
    Placement second = first;
    second.x = 256;
    second.width = 128;
    second.height = 128;
    atlas.placements() = {first, second};
    EXPECT_EQ(baked_atlas_statistics(atlas, "lights"), "Baked atlas lights, 62% used (1 textures)");
    // Both records are default-made and hold the same values, so the count can only rise to 2 if
    // textures are told apart by which record a placement points to.
    atlas.placements()[1].texture.info = &wall;
    EXPECT_EQ(baked_atlas_statistics(atlas, "lights"), "Baked atlas lights, 62% used (2 textures)");
}

// Without a folder the bitmap goes into the set's own folder. With one, the set name becomes a
// flat file name: both kinds of slash turn into underscores, which keeps lights/level1/atlas0
// apart from another set's atlas0. A slash after the folder is added only when it is not there
// yet.
TEST(AtlasBake, ExtraBitmapPaths) {
    EXPECT_EQ(extra_bitmap_file("out/", "lights/level1/atlas0", ""), "out/lights/level1/atlas0/atlas.bmp");
    EXPECT_EQ(extra_bitmap_file("out/", "lights/level1/atlas0", "shots"), "shots/lights_level1_atlas0.bmp");
    EXPECT_EQ(extra_bitmap_file("out/", "a\\b", "shots/"), "shots/a_b.bmp");
}

TEST(AtlasBake, ExtraBitmapIsLevelZeroInItsFolderWhichIsCreated) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_pattern("t", 4, 4);
    Atlas atlas(4, 4);
    insert(atlas, TextureBench::ref(t));
    BakeParams params = params_for(bench, "lights/atlas0", TextureFileFormat::DDS, 0);
    params.options.write_extra_bitmap = true;
    // Neither shots nor deep exists yet, so the save has to create more than one folder.
    params.options.extra_bitmap_path = bench.dir().file("shots/deep");
    bake_atlas(atlas, params);
    const std::string extra = bench.dir().file("shots/deep") + "/lights_atlas0.bmp";
    const MipChain bitmap = read_image(extra);
    ASSERT_EQ(bitmap.size(), 1u);
    EXPECT_EQ(texel_at(bitmap[0].get(), 2, 1).r, pattern(2, 1).r);
    EXPECT_NE(log.verbose().find("\nSaving extra bitmap to " + extra + "... done.\n"), std::string::npos);

    // Without a folder it goes beside the atlas; a BMP atlas has none.
    params.options.extra_bitmap_path.clear();
    atlas.reset();
    insert(atlas, TextureBench::ref(t));
    bake_atlas(atlas, params);
    EXPECT_TRUE(exists(bench.out("lights/atlas0/atlas.bmp")));
    params.atlas_name = "plain";
    params.file_format = TextureFileFormat::BMP;
    params.nr_mips = 1;
    atlas.reset();
    insert(atlas, TextureBench::ref(t));
    bake_atlas(atlas, params);
    EXPECT_TRUE(exists(bench.out("plain/atlas.bmp")));
    // The two entries are the atlas, itself named atlas.bmp, and the mapping file. The empty
    // braces stand for the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bench.out("plain")), {}), 2);
}

// A bump texture alone must not warn. The second bake holds two diffuse textures beside it, so a
// warning given per texture would appear twice and break the exact comparison.
TEST(AtlasBake, MixedBumpAndDiffuseTexturesWarnOncePerCompressedAtlas) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& bump = bench.add_uniform("rock_bm", 4, 4, Rgba{128, 128, 255, 255});
    bump.bump = true;
    TextureInfo& diffuse = bench.add_uniform("rock", 4, 4, Rgba{100, 90, 80, 255});
    TextureInfo& diffuse2 = bench.add_uniform("moss", 4, 4, Rgba{10, 90, 20, 255});
    Atlas atlas(16, 16);
    insert(atlas, TextureBench::ref(bump));
    bake_atlas(atlas, params_for(bench, "bumps", TextureFileFormat::DDS, 1, AtlasFormat::AF_BUMP_DXT5));
    EXPECT_EQ(log.warnings(), "");

    atlas.reset();
    insert(atlas, TextureBench::ref(bump));
    insert(atlas, TextureBench::ref(diffuse));
    insert(atlas, TextureBench::ref(diffuse2));
    bake_atlas(atlas, params_for(bench, "mixed", TextureFileFormat::DDS, 1, AtlasFormat::AF_BUMP_DXT5));
    EXPECT_EQ(log.warnings(),
              "Atlas is compressed and has mixed bump and diffuse textures; red will be copied to alpha\n");
    // The saved chain carries the bump swizzle: red went to alpha, red and blue to 0.
    const MipChain images = read_image(bench.out("mixed/atlas.dds"));
    const Rgba texel = texel_at(images[0].get(), 1, 1);
    EXPECT_EQ(texel.r, 0);
    EXPECT_EQ(texel.b, 0);
    // The bump texture's red of 128 is expected in alpha. The tolerance is there because block
    // compression does not keep values exactly.
    EXPECT_NEAR(texel.a, 128, 2);
}

// Even the set's folder must not appear, so the bake has to return before it makes folders or
// starts its log lines.
TEST(AtlasBake, AnEmptyAtlasWritesAndLogsNothing) {
    ScopedLogCapture log;
    TextureBench bench;
    Atlas atlas(64, 64);
    bake_atlas(atlas, params_for(bench, "empty", TextureFileFormat::DDS, 0));
    EXPECT_FALSE(exists(bench.out("empty")));
    EXPECT_EQ(log.debug() + log.statistics() + log.verbose(), "");
}

// The bad set name, the bad rename and the negative count are each refused before a folder is
// made, and the set name even before the first log line. The atlas keeps its placement through
// these failures, which lets one atlas serve for the cases in turn.
TEST(AtlasBake, NamesOutsideTheOutputRootAndBadTexturesAreErrors) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_pattern("t", 4, 4);
    Atlas atlas(4, 4);
    insert(atlas, TextureBench::ref(t));
    EXPECT_EQ(error_of([&] { bake_atlas(atlas, params_for(bench, "../escape", TextureFileFormat::PNG, 1)); }),
              "Set name ../escape would write outside the output root");
    EXPECT_FALSE(exists(bench.dir().file("escape")));
    EXPECT_EQ(log.debug(), "");

    atlas.placements()[0].texture.rename_to = "sub/t";
    EXPECT_EQ(error_of([&] { bake_atlas(atlas, params_for(bench, "renamed", TextureFileFormat::PNG, 1)); }),
              "Illegal rename_to sub/t for texture t");
    EXPECT_FALSE(exists(bench.out("renamed")));
    atlas.placements()[0].texture.rename_to.clear();

    EXPECT_EQ(error_of([&] { bake_atlas(atlas, params_for(bench, "neg", TextureFileFormat::PNG, -1)); }),
              "nr_mips must not be negative in set neg");
    EXPECT_FALSE(exists(bench.out("neg")));

    // The record stays while its file goes, so inserting the texture still works and the failure
    // first appears when the bake loads it.
    std::filesystem::remove(t.file.path);
    atlas.reset();
    insert(atlas, TextureBench::ref(t));
    EXPECT_EQ(error_of([&] { bake_atlas(atlas, params_for(bench, "gone", TextureFileFormat::PNG, 1)); }),
              "Failure loading texture " + t.file.path);
}

// The replacement is handed over as a plain function pointer and cannot capture anything, so its
// count lives here. It has to be set to 0 before the replacement is put in use.
int renames_done = 0;

// The first rename goes through; every later one fails as on a file system remounted read-only.
int renames_fail_after_the_first(int from_folder, const char* from, int to_folder, const char* to) {
    // The error number matters as well as the -1: it becomes the "Read-only file system" text that
    // the test looks for in the message.
    if (++renames_done == 1) return ::renameat(from_folder, from, to_folder, to);
    errno = EROFS;
    return -1;
}

// Renames that start failing while an atlas's image, extra bitmap and mapping are put in place leave the image new and
// its previous one under a second name: the failure names the file that failed, and says what is where.
TEST(AtlasBake, AnAtlasWhoseFilesCannotAllBePutInPlaceNorGivenBackSaysWhatIsWhere) {
    // The first bake runs with the real calls and leaves a complete earlier set. In the second,
    // the new image goes into place, the bitmap's rename fails, and putting the old image back
    // fails too because that also needs a rename.
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& before = bench.add_pattern("before", 4, 4);
    TextureInfo& after = bench.add_uniform("after", 4, 4, Rgba{10, 20, 30, 255});
    BakeParams params = params_for(bench, "p0", TextureFileFormat::PNG, 1);
    params.options.write_extra_bitmap = true;
    Atlas atlas(4, 4);
    insert(atlas, TextureBench::ref(before));
    bake_atlas(atlas, params);
    const std::string image = bench.out("p0/atlas.png"), bitmap = bench.out("p0/atlas.bmp"),
                      mapping = bench.out("p0/tdb_atlas_set.xml");
    const std::string old_image = read_file(image), old_bitmap = read_file(bitmap), old_mapping = read_file(mapping);

    atlas.reset();
    insert(atlas, TextureBench::ref(after));
    renames_done = 0;
    use_placing_calls(nullptr, &renames_fail_after_the_first);
    const std::string text = error_of([&] { bake_atlas(atlas, params); });
    // The real calls come back before the first check, since a failing ASSERT returns at once and
    // would leave the replacement active for later tests.
    use_placing_calls(nullptr, nullptr);

    const std::string said = "Error saving image to file " + bitmap +
                             ": the file cannot be written (Read-only file system); not put back: " + image +
                             " holds this run's file and the previous one is ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(text.rfind(said, 0), 0u) << text;
    const std::string end = " (Read-only file system) (set p0)";
    // The length check guards the subtractions below, which are unsigned and would wrap around on
    // a shorter text. It also makes sure that a file name stands between the two known parts.
    ASSERT_GT(text.size(), said.size() + end.size()) << text;
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
    // The second name is not known beforehand, so it is cut out of the message and then opened,
    // which proves that the message leads to the old image.
    const std::string kept = text.substr(said.size(), text.size() - said.size() - end.size());
    EXPECT_EQ(read_file(kept), old_image) << kept;
    EXPECT_NE(read_file(image), old_image);
    EXPECT_EQ(read_file(bitmap), old_bitmap);
    EXPECT_EQ(read_file(mapping), old_mapping);
}

TEST(AtlasBake, AFolderThatCannotBeCreatedIsAnError) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_pattern("t", 4, 4);
    // The output root has to exist before a plain file can be put where the set's parent folder
    // should go. The bake then fails on taken, and the message names both the folder it wanted and
    // the entry in its way.
    std::filesystem::create_directories(bench.out(""));
    testing::write_bytes(bench.out("taken"), {1, 2, 3});
    Atlas atlas(4, 4);
    insert(atlas, TextureBench::ref(t));
    const BakeParams params = params_for(bench, "taken/a", TextureFileFormat::PNG, 1);
    EXPECT_EQ(error_of([&] { bake_atlas(atlas, params); }), "Failure creating folder " + bench.output_root() +
                                                                "taken/a: " + bench.output_root() +
                                                                "taken is not a folder (set taken/a)");
}

}  // namespace
}  // namespace sheetcook
