/*
 * Pins down where an atlas places texture boxes and how a whole list is packed. The AtlasInsert
 * tests call insert directly: it returns false when no room is found, throws for textures it
 * refuses, and otherwise appends a placement whose box already includes rotation, pads and tiling.
 * The AtlasInsertAll tests drive the layer above, which sorts, inserts, checks a minimum usage and
 * may try a second strategy; its progress is read from the debug channel, so a ScopedLogCapture
 * has to be alive before the call.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pack_fixtures.h"
#include "tests/support/error_text.h"
#include "tool/log/log_channels.h"
#include "tool/pack/atlas.h"

namespace sheetcook {
namespace {

using testing::TextureStore;

struct Position {
    int32_t x;
    int32_t y;
};

// Placements are indexed in order of insertion. The at() call makes a missing placement fail the
// test with an exception.
Position position_of(const Atlas& atlas, size_t index) {
    return Position{atlas.placements().at(index).x, atlas.placements().at(index).y};
}

// Uses the plain small-step search. The bool from insert is dropped, so this tells errors apart
// but not whether the texture fitted.
std::string error_of_insert(Atlas& atlas, const TextureRef& texture) {
    return kst::testing::error_of([&] { atlas.insert(texture, false, false); });
}

// Where a second texture lands after a first one, for each insertion strategy's flags.
TEST(AtlasInsert, StrategiesOnHandCheckedLayouts) {
    struct Case {
        const char* label;
        int32_t atlas_side;
        int32_t first_w, first_h, second_w, second_h;
        // Passed in this order as the last two arguments of both inserts, so the first texture is
        // placed by the same strategy as the second.
        bool pixel_step, expanding_square;
        Position second;
    };
    // The small step is the smallest box seen so far, the new one included. For 20 after 30 the
    // tried x are 0, 20 and 40; 20 still overlaps the first texture, and 40 + 20 just fits in 60.
    const std::vector<Case> cases = {
        {"two 256 squares, small step", 2048, 256, 256, 256, 256, false, false, {256, 0}},
        {"64 after 256, small step steps by 64", 2048, 256, 256, 64, 64, false, false, {256, 0}},
        {"64 after 256, pixel step", 2048, 256, 256, 64, 64, true, false, {256, 0}},
        // Steps of 20 jump over x = 30; single texels do not.
        {"20 after 30, small step", 60, 30, 30, 20, 20, false, false, {40, 0}},
        {"20 after 30, pixel step", 60, 30, 30, 20, 20, true, false, {30, 0}},
        // The first square is 12 x 12 and holds nothing; grown by 10 on each axis it finds room under the
        // first texture before it ever reaches x = 60.
        {"10 after 60x10, pixel step, square", 100, 60, 10, 10, 10, true, true, {0, 10}},
        {"10 after 60x10, pixel step", 100, 60, 10, 10, 10, true, false, {60, 0}},
        {"10 after 60x10, small step, square", 100, 60, 10, 10, 10, false, true, {0, 10}},
    };
    for (const Case& c : cases) {
        TextureStore store;
        // A new atlas for each case, since placements and smallest box sizes carry over between
        // inserts.
        Atlas atlas(c.atlas_side, c.atlas_side);
        ASSERT_TRUE(atlas.insert(store.ref("first", c.first_w, c.first_h), c.pixel_step, c.expanding_square))
            << c.label;
        EXPECT_EQ(position_of(atlas, 0).x, 0) << c.label;
        EXPECT_EQ(position_of(atlas, 0).y, 0) << c.label;
        ASSERT_TRUE(atlas.insert(store.ref("second", c.second_w, c.second_h), c.pixel_step, c.expanding_square))
            << c.label;
        EXPECT_EQ(position_of(atlas, 1).x, c.second.x) << c.label;
        EXPECT_EQ(position_of(atlas, 1).y, c.second.y) << c.label;
    }
}

TEST(AtlasInsert, ExpandingSquareStartsAtAnEighthOfTheAtlas) {
    TextureStore store;
    Atlas atlas(2048, 2048);
    // The first square is 2048 / 8 = 256 on a side, so a 64 x 64 box fits at the origin without
    // any growth.
    ASSERT_TRUE(atlas.insert(store.ref("small", 64, 64), false, true));
    EXPECT_EQ(position_of(atlas, 0).x, 0);
    EXPECT_EQ(position_of(atlas, 0).y, 0);
    // A box larger than the first square grows the square until it fits.
    ASSERT_TRUE(atlas.insert(store.ref("large", 900, 300), false, true));
    // A plain search would take x = 64 in the top row, as 64 + 900 = 964 is within 2048. The
    // square grows from 256 in steps of 64 and first holds 900 at 960, too narrow for 964, so the
    // box goes under the first one.
    EXPECT_EQ(position_of(atlas, 1).y, 64);  // the step is the smallest box height, 64
}

TEST(AtlasInsert, ExpandingSquareNeverTriesTheStripBeyondItsLastRegion) {
    // The square grows 12, 22, ..., 92 and then oversteps 100 on both axes: the last 8 texels of each axis are
    // never searched, so 9 x 9 tiles fit where a plain search would place 10 x 10.
    TextureStore store;
    Atlas atlas(100, 100);
    int placed = 0;
    // The insert that returns false ends the loop and adds no placement, so the count equals the
    // number of tiles held.
    while (atlas.insert(store.ref("tile" + std::to_string(placed), 10, 10), false, true)) {
        ++placed;
        // A hundred 10 x 10 tiles fill the atlas completely; the bound stops the loop if insert
        // keeps succeeding.
        ASSERT_LE(placed, 100);
    }
    // Nine tiles need 90 texels and fit in the last region of 92; a tenth would need 100.
    EXPECT_EQ(placed, 81);
    EXPECT_TRUE(atlas.insert(store.ref("plain", 10, 10), false, false));
    // Index 81 is the tile after the 81 above. The plain search reaches the strip that the square
    // left free, at x = 90.
    EXPECT_EQ(position_of(atlas, 81).x, 90);
}

TEST(AtlasInsert, BoxHasPadsOnItsOwnAxesAfterRotation) {
    TextureStore store;
    Atlas atlas(2048, 2048);
    TextureRef texture = store.ref("turned", 100, 50);
    texture.rotation = 90;
    texture.pad_texels_u = 2;
    texture.pad_texels_v = 1;
    ASSERT_TRUE(atlas.insert(texture, false, false));
    // Rotation swaps 100 x 50 to 50 x 100 first, then the pads are added on both sides: 50 + 2 * 2
    // = 54 and 100 + 2 * 1 = 102. The pads themselves do not turn with the image.
    EXPECT_EQ(atlas.placements()[0].width, 54);
    EXPECT_EQ(atlas.placements()[0].height, 102);
    // The smallest sizes drive the search step, so they must be those of the padded, turned box
    // and not of the image.
    EXPECT_EQ(atlas.smallest_width(), 54);
    EXPECT_EQ(atlas.smallest_height(), 102);
    EXPECT_EQ(atlas.placements()[0].texture.rotation, 90);
}

TEST(AtlasInsert, ForcedSizesReplaceTheImageSize) {
    TextureStore store;
    Atlas atlas(2048, 2048);
    TextureRef texture = store.ref("big", 1024, 1024);
    // Both axes are forced here; without pads or rotation the box is exactly the forced size.
    texture.forced_width = 64;
    texture.forced_height = 32;
    ASSERT_TRUE(atlas.insert(texture, false, false));
    EXPECT_EQ(atlas.placements()[0].width, 64);
    EXPECT_EQ(atlas.placements()[0].height, 32);
}

TEST(AtlasInsert, TiledTexturesSpanTheAtlas) {
    TextureStore store;
    Atlas atlas(1024, 1024);
    // The _x_ in the name makes the texture tile along u: its box is widened from 256 to the full
    // 1024 while the height stays 64.
    ASSERT_TRUE(atlas.insert(store.ref("wall_x_a", 256, 64), false, false));
    ASSERT_TRUE(atlas.insert(store.ref("wall_x_b", 128, 32), false, false));
    EXPECT_EQ(atlas.placements()[0].width, 1024);
    EXPECT_EQ(atlas.placements()[1].width, 1024);
    // Two full-width boxes can only stack. With a step of 32, the smaller height, y = 0 and 32
    // overlap the first box and y = 64 is free.
    EXPECT_EQ(position_of(atlas, 1).y, 64);
    EXPECT_TRUE(atlas.placements()[0].tiled_u);
    EXPECT_FALSE(atlas.placements()[0].tiled_v);

    Atlas both(256, 256);
    // Tiled on both axes, this box takes the whole atlas, so the next inserts return false, even
    // for a single texel.
    ASSERT_TRUE(both.insert(store.ref("sky_xy_", 64, 64), false, false));
    EXPECT_EQ(both.placements()[0].width, 256);
    EXPECT_EQ(both.placements()[0].height, 256);
    EXPECT_FALSE(both.insert(store.ref("sky_yx_", 64, 64), false, false));
    EXPECT_FALSE(both.insert(store.ref("pebble", 1, 1), false, false));
}

TEST(AtlasInsert, RotationSwapsTheTilingFlags) {
    TextureStore store;
    Atlas atlas(1024, 1024);
    TextureRef texture = store.ref("rope_x_", 256, 16);
    // After the turn the box is 16 wide and 256 high, and the tiling follows the image from u to
    // v, so it is the height that grows to 1024.
    texture.rotation = 90;
    ASSERT_TRUE(atlas.insert(texture, false, false));
    EXPECT_FALSE(atlas.placements()[0].tiled_u);
    EXPECT_TRUE(atlas.placements()[0].tiled_v);
    EXPECT_EQ(atlas.placements()[0].width, 16);
    EXPECT_EQ(atlas.placements()[0].height, 1024);

    // The pad is checked against the tiling after rotation: v is now the tiled axis, although the
    // name says x.
    texture.pad_texels_v = 1;
    EXPECT_EQ(error_of_insert(atlas, texture), "Texture rope_x_ is tiled and has padding texels in the same direction");
    texture.pad_texels_v = 0;
    texture.pad_texels_u = 3;  // the untiled axis may be padded
    // The padded box is 16 + 2 * 3 = 22 wide and as high as the atlas, and fits beside the first
    // one.
    EXPECT_TRUE(atlas.insert(texture, false, false));
}

TEST(AtlasInsert, RefusedTextures) {
    TextureStore store;
    Atlas atlas(512, 512);
    EXPECT_EQ(error_of_insert(atlas, testing::ref_to(store.add_cube("skybox", 64))),
              "Unable to insert cube texture in atlas; textures/skybox.dds");
    // A header of zero texels would make every step zero.
    EXPECT_EQ(error_of_insert(atlas, store.ref("hollow", 0, 16)), "Texture hollow has an empty box");
    // A negative pad shrinks the box: 4 + 2 * -2 = 0 texels wide, which is refused like an empty
    // image.
    TextureRef shrunk = store.ref("shrunk", 4, 4);
    shrunk.pad_texels_u = -2;
    EXPECT_EQ(error_of_insert(atlas, shrunk), "Texture shrunk has an empty box");
    // A refused texture must leave no placement behind.
    EXPECT_TRUE(atlas.placements().empty());
}

TEST(AtlasInsert, TooLargeIsNoError) {
    TextureStore store;
    Atlas atlas(512, 512);
    // Both search modes must give up by returning false; the expanding square must also stop
    // growing.
    for (const bool square : {false, true}) {
        // One texel wider than the atlas.
        EXPECT_FALSE(atlas.insert(store.ref("huge", 513, 16), true, square));
        TextureRef absurd = store.ref("absurd", 16, 16);
        // The largest 32-bit value plus 2 * 1000 for the pads does not fit in 32 bits. A wrapped,
        // negative width would be reported as an empty box instead of a plain false.
        absurd.forced_width = 2147483647;
        absurd.pad_texels_u = 1000;
        EXPECT_FALSE(atlas.insert(absurd, false, square));
    }
    EXPECT_TRUE(atlas.placements().empty());
}

// Equal squares under distinct names, so a differently sized texture added later has a clear place
// in the sorted order.
std::vector<TextureRef> squares(TextureStore& store, int count, int32_t side) {
    std::vector<TextureRef> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(store.ref("sq" + std::to_string(i), side, side));
    }
    return list;
}

TEST(AtlasInsertAll, SortsACopyAndWritesOneStarPerTenth) {
    TextureStore store;
    std::vector<TextureRef> list = squares(store, 11, 16);
    // Appended last, so it can only become the first placement through the descending sort.
    list.push_back(store.ref("big", 64, 64));
    ScopedLogCapture log;
    Atlas atlas(256, 256);
    ASSERT_TRUE(atlas.insert_all(list, 0.0f, PackingOrder::DESC_DIM, InsertionStrategy::SMALL_STEP, true));
    EXPECT_EQ(log.debug(), "Performing inserts (12)... ** success\n");
    EXPECT_EQ(atlas.placements().size(), 12u);
    EXPECT_EQ(atlas.placements()[0].texture.info->name, "big");
    EXPECT_EQ(list.back().info->name, "big");  // the caller's list keeps its order
}

TEST(AtlasInsertAll, FailedPassTriesTheAlternativeOnce) {
    TextureStore store;
    // In descending order too_big comes first and cannot fit in 256, so each pass writes one star
    // and fails before reaching the other texture.
    std::vector<TextureRef> list = {store.ref("fits", 16, 16), store.ref("too_big", 300, 300)};
    {
        ScopedLogCapture log;
        Atlas atlas(256, 256);
        EXPECT_FALSE(atlas.insert_all(list, 0.0f, PackingOrder::DESC_DIM, InsertionStrategy::PIXEL_STEP, true));
        EXPECT_EQ(log.debug(),
                  "Performing inserts (2)... * failure completing inserts, trying alternative insertion strategy\n"
                  "Performing inserts (2)... * failure completing inserts\n");
        // After failure in both passes the atlas is left empty.
        EXPECT_TRUE(atlas.placements().empty());
    }
    {
        ScopedLogCapture log;
        Atlas atlas(256, 256);
        // With the last argument false there is no second pass, and the message does not announce
        // one.
        EXPECT_FALSE(atlas.insert_all(list, 0.0f, PackingOrder::DESC_DIM, InsertionStrategy::SMALL_STEP, false));
        EXPECT_EQ(log.debug(), "Performing inserts (2)... * failure completing inserts\n");
    }
}

TEST(AtlasInsertAll, RetryAfterAFailedFifthTexture) {
    // Twelve textures of distinct areas in a 40 x 40 atlas: the expanding square runs out of room at the
    // fifth of them, the plain search places all twelve. Stars fall on the first and the seventh texture.
    TextureStore store;
    // The areas add up to 1346 of the 1600 texels, so little room is spare. In falling order they
    // begin 380, 176, 171, 136, 132, which makes the 12 x 11 texture the fifth. No two areas are
    // equal, so ties cannot change the layout.
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 4},  {16, 11}, {20, 19}, {14, 6}, {2, 13}, {12, 11},
                                                            {9, 19}, {6, 10},  {17, 8},  {11, 4}, {16, 1}, {13, 9}};
    std::vector<TextureRef> list;
    for (const auto& [w, h] : sizes) {
        list.push_back(store.ref(std::string("t").append(std::to_string(list.size())), w, h));
    }
    ScopedLogCapture log;
    Atlas atlas(40, 40);
    ASSERT_TRUE(
        atlas.insert_all(list, 0.0f, PackingOrder::DESC_DIM, InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE, true));
    // The first pass stops at the fifth texture, before the star of the seventh; the second starts
    // its count afresh and writes both.
    EXPECT_EQ(log.debug(),
              "Performing inserts (12)... * failure completing inserts, trying alternative insertion strategy\n"
              "Performing inserts (12)... ** success\n");
    EXPECT_EQ(atlas.placements().size(), 12u);
}

TEST(AtlasInsertAll, AlternativeStrategyCanSucceed) {
    // The expanding square grows from 12 by the box's own 100 and overshoots the atlas on both axes before it
    // ever covers it, so only the plain search places a texture that fills the atlas exactly.
    TextureStore store;
    ScopedLogCapture log;
    Atlas atlas(100, 100);
    // The requested strategy must fail here, so success depends on the last argument allowing the
    // alternative.
    ASSERT_TRUE(atlas.insert_all({store.ref("full", 100, 100)}, 0.0f, PackingOrder::DESC_DIM,
                                 InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE, true));
    EXPECT_EQ(log.debug(),
              "Performing inserts (1)... * failure completing inserts, trying alternative insertion strategy\n"
              "Performing inserts (1)... * success\n");
    EXPECT_EQ(atlas.placements().size(), 1u);
}

TEST(AtlasInsertAll, MinimumUsage) {
    TextureStore store;
    {
        // 33 x 33 cannot shrink below 64 x 64: 1089 of 4096 texels.
        ScopedLogCapture log;
        Atlas atlas(64, 64);
        EXPECT_FALSE(atlas.insert_all({store.ref("odd", 33, 33)}, 0.5f, PackingOrder::DESC_DIM,
                                      InsertionStrategy::SMALL_STEP, true));
        // 1089 / 4096 = 0.265869. The second pass measures the same value, because another search
        // order does not change the area used or the extent needed.
        EXPECT_EQ(log.debug(),
                  "Performing inserts (1)... * failure (did not reach 0.5 usage, only 0.265869), trying alternative "
                  "insertion strategy\n"
                  "Performing inserts (1)... * failure (did not reach 0.5 usage, only 0.265869)\n");
        EXPECT_TRUE(atlas.placements().empty());
    }
    {
        ScopedLogCapture log;
        Atlas atlas(64, 64);
        // Usage is measured on the extent the atlas could shrink to: 32 x 32 fills a 32 x 32
        // extent, so even a minimum of 1.0 is met.
        EXPECT_TRUE(atlas.insert_all({store.ref("even", 32, 32)}, 1.0f, PackingOrder::DESC_DIM,
                                     InsertionStrategy::SMALL_STEP, true));
        EXPECT_EQ(log.debug(), "Performing inserts (1)... * success\n");
        EXPECT_EQ(atlas.width(), 64);  // the usage check leaves the extent alone
    }
    {
        // Pads count toward the usage.
        ScopedLogCapture log;
        Atlas atlas(64, 64);
        TextureRef padded = store.ref("padded", 30, 30);
        // Each side gains one texel, so 30 + 2 = 32 and the box fills a 32 x 32 extent. The image
        // alone would give 900 / 1024, about 0.88, and miss the minimum.
        padded.pad_texels_u = 1;
        padded.pad_texels_v = 1;
        EXPECT_TRUE(atlas.insert_all({padded}, 1.0f, PackingOrder::DESC_DIM, InsertionStrategy::SMALL_STEP, false));
    }
}

TEST(AtlasInsertAll, TiledBoxesSpanTheAtlasAgainAfterTheUsageCheck) {
    TextureStore store;
    ScopedLogCapture log;
    Atlas atlas(1024, 1024);
    // Over the full atlas the box covers 1024 x 256, a usage of only 0.25. The 0.9 is reached on a
    // smaller extent, where the tiled box is narrowed to 256 along with it.
    ASSERT_TRUE(atlas.insert_all({store.ref("wall_x_a", 256, 256)}, 0.9f, PackingOrder::DESC_DIM,
                                 InsertionStrategy::SMALL_STEP, false));
    // The narrowing was only for the measurement; the stored box must span the real atlas width
    // again.
    EXPECT_EQ(atlas.placements()[0].width, 1024);
}

TEST(AtlasInsertAll, EmptyList) {
    TextureStore store;
    {
        ScopedLogCapture log;
        Atlas atlas(64, 64);
        EXPECT_TRUE(atlas.insert_all({}, 0.0f, PackingOrder::DESC_DIM, InsertionStrategy::PIXEL_STEP, true));
        // No texture means no star, which leaves two spaces before the result.
        EXPECT_EQ(log.debug(), "Performing inserts (0)...  success\n");
    }
    {
        ScopedLogCapture log;
        Atlas atlas(64, 64);
        // An empty atlas has a usage of 0, so any minimum above zero fails.
        EXPECT_FALSE(atlas.insert_all({}, 0.25f, PackingOrder::DESC_DIM, InsertionStrategy::PIXEL_STEP, false));
        EXPECT_EQ(log.debug(), "Performing inserts (0)...  failure (did not reach 0.25 usage, only 0)\n");
    }
}

TEST(AtlasInsertAll, ErrorsLeaveAtOnce) {
    TextureStore store;
    ScopedLogCapture log;
    Atlas atlas(64, 64);
    try {
        atlas.insert_all({store.ref("a", 8, 8)}, 0.0f, PackingOrder::BY_PRECOOK, InsertionStrategy::PIXEL_STEP, true);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown packing order");
    }
    // The packing order is rejected before the pass writes its opening text.
    EXPECT_EQ(log.debug(), "");

    std::vector<TextureRef> list = {store.ref("b", 8, 8), testing::ref_to(store.add_cube("cube", 4))};
    EXPECT_THROW(atlas.insert_all(list, 0.0f, PackingOrder::DESC_DIM, InsertionStrategy::PIXEL_STEP, true),
                 std::runtime_error);
    // The star is written before the insert it stands for. An exception, unlike a texture that
    // does not fit, starts no second pass even though the alternative is allowed.
    EXPECT_EQ(log.debug(), "Performing inserts (2)... **");  // the star of the cube, then its error
}

}  // namespace
}  // namespace sheetcook
