/*
 * Runs the two packing drivers, pack_single_atlas and pack_split_atlases, against a RecordingBaker
 * and checks which atlases they bake. Each test builds a set, captures the log, calls a driver and
 * then compares the baker's records, the log text or the error message. The single driver fills
 * one atlas in definition order, while the split driver takes textures out until the rest fits and
 * carries on with those it removed. The baker spoils the boxes after recording them, so the split
 * driver has to reset its atlas between bakes.
 */
#include "tool/pack/packing_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack_fixtures.h"
#include "tests/support/error_text.h"
#include "tool/log/log_channels.h"

namespace sheetcook {
namespace {

using kst::testing::error_of;
using testing::BakeRecord;
using testing::RecordingBaker;
using testing::TextureStore;

using Names = std::vector<std::string>;

// Makes a square set that removes the biggest texture first. The remaining fields keep their
// defaults, which several tests rely on: pixel step, descending dimension, no precooking and a
// minimum usage of 0.
SetDefinition make_set(const std::string& name, int32_t side) {
    SetDefinition set;
    set.name = name;
    set.width = side;
    set.height = side;
    set.removal_strats = {RemovalStrategyKind::BIGGEST};
    return set;
}

// Placing the small texture ahead of the big one shows that this driver does not sort. The
// ordering and usage settings are chosen to have an effect if they were read: the split driver
// refuses BY_PRECOOK without a precook strategy, and a usage of 0.99 is hard to reach.
TEST(PackSingleAtlas, InsertsInDefinitionOrderAndBakesOnce) {
    TextureStore store;
    SetDefinition set = make_set("lights/level1", 512);
    set.category = "props";
    set.nr_mips = 4;
    set.texel_format = AtlasFormat::AF_DXT5;
    set.file_format = TextureFileFormat::PNG;
    set.allow_autoload = false;
    set.pad_texels_u = 3;
    set.pad_texels_v = 1;
    set.packing_order_strat = PackingOrder::BY_PRECOOK;  // ignored here
    set.min_usage = 0.99f;
    set.textures = {store.ref("small", 16, 16), store.ref("big", 128, 128)};
    set.textures[0].pad_texels_u = -1;  // takes the set's 3
    set.textures[1].pad_texels_v = -5;  // takes the set's 1

    ScopedLogCapture log;
    RunOptions options;
    options.write_extra_bitmap = true;
    options.extra_bitmap_path = "shots";
    RecordingBaker baker;
    pack_single_atlas(set, "out/", options, baker);

    EXPECT_EQ(log.verbose(), "Creating atlas lights/level1...\nDone.\n");
    EXPECT_EQ(log.errors(), "");
    ASSERT_EQ(baker.records.size(), 1u);
    const BakeRecord& bake = baker.records[0];
    EXPECT_EQ(bake.params.output_root, "out/");
    EXPECT_EQ(bake.params.atlas_name, "lights/level1");
    EXPECT_EQ(bake.params.category, "props");
    EXPECT_EQ(bake.params.nr_mips, 4);
    EXPECT_EQ(bake.params.texel_format, AtlasFormat::AF_DXT5);
    EXPECT_EQ(bake.params.file_format, TextureFileFormat::PNG);
    EXPECT_TRUE(bake.params.options.write_extra_bitmap);
    EXPECT_EQ(bake.params.options.extra_bitmap_path, "shots");
    EXPECT_FALSE(bake.params.allow_autoload);
    EXPECT_EQ(bake.textures, (Names{"small", "big"}));
    ASSERT_EQ(bake.boxes.size(), 2u);
    // Only negative pads are replaced by the set's. The first texture gets 16 + 2 * 3 = 22
    // columns, but its v pad of 0 stays, so it keeps 16 rows. The second gets 128 + 2 * 1 = 130
    // rows and keeps its 128 columns.
    EXPECT_EQ(bake.boxes[0].width, 22);
    EXPECT_EQ(bake.boxes[0].height, 16);
    EXPECT_EQ(bake.boxes[1].x, 22);  // pixel step: right beside the first box
    EXPECT_EQ(bake.boxes[1].width, 128);
    EXPECT_EQ(bake.boxes[1].height, 130);
    // The set's own entries carry the replaced pads.
    EXPECT_EQ(set.textures[0].pad_texels_u, 3);
    EXPECT_EQ(set.textures[1].pad_texels_v, 1);
}

// After the 200-texel square, only 56 texels are left on either axis, so the second texture fails.
// The third would fit, but the driver stops at the first failure and never tries it. The failure
// is logged, not thrown, and the atlas is baked with what it holds.
TEST(PackSingleAtlas, TextureThatDoesNotFitStopsInsertingButStillBakes) {
    TextureStore store;
    SetDefinition set = make_set("walls", 256);
    set.textures = {store.ref("first", 200, 200), store.ref("second", 100, 100), store.ref("third", 8, 8)};
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_single_atlas(set, "out/", RunOptions(), baker);
    EXPECT_EQ(log.errors(), "Insert of second in atlas walls failed, packing aborted\n");
    ASSERT_EQ(baker.records.size(), 1u);
    EXPECT_EQ(baker.records[0].textures, (Names{"first"}));
    EXPECT_EQ(log.verbose(), "Creating atlas walls...\nDone.\n");

    // When already the first texture fails, here by one column, the driver still calls the baker
    // once, with an empty atlas.
    SetDefinition lone = make_set("lone", 64);
    lone.textures = {store.ref("huge", 65, 8)};
    RecordingBaker empty_baker;
    pack_single_atlas(lone, "out/", RunOptions(), empty_baker);
    ASSERT_EQ(empty_baker.records.size(), 1u);
    EXPECT_TRUE(empty_baker.records[0].textures.empty());
}

// Each dropped mip halves both edges: 2048 becomes 1024 with one.
TEST(PackSingleAtlas, DropMipsHalvesTheAtlas) {
    TextureStore store;
    SetDefinition set = make_set("dropped", 2048);
    set.drop_mips = 1;
    set.textures = {store.ref("a", 16, 16)};
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_single_atlas(set, "out/", RunOptions(), baker);
    ASSERT_EQ(baker.records.size(), 1u);
    EXPECT_EQ(baker.records[0].initial_width, 1024);
    EXPECT_EQ(baker.records[0].initial_height, 1024);

    // The split driver must scale the same way, and each edge by itself: two dropped mips turn
    // 2048 x 1024 into 512 x 256. The baker is reused, so this bake is the second record.
    set.height = 1024;
    set.drop_mips = 2;
    pack_split_atlases(set, "out/", RunOptions(), baker);
    ASSERT_EQ(baker.records.size(), 2u);
    EXPECT_EQ(baker.records[1].initial_width, 512);
    EXPECT_EQ(baker.records[1].initial_height, 256);
}

// Each case spoils one field of a set that is otherwise fine, and both drivers must refuse it with
// the same message. A negative pad on a texture means "take the set's", so the set itself has to
// hold a real value.
TEST(PackingDrivers, RefuseSetsWithoutAMeaningfulExtentOrPads) {
    struct Case {
        std::function<void(SetDefinition&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](SetDefinition& s) { s.width = 0; }, "Atlas size out of range in set bad"},
        {[](SetDefinition& s) { s.height = -4; }, "Atlas size out of range in set bad"},
        {[](SetDefinition& s) { s.width = 65537; }, "Atlas size out of range in set bad"},
        {[](SetDefinition& s) { s.pad_texels_u = -1; }, "pad_texels must not be negative in set bad"},
        {[](SetDefinition& s) { s.pad_texels_v = -2; }, "pad_texels must not be negative in set bad"},
        {[](SetDefinition& s) { s.drop_mips = 32; }, "drop_mips must be between 0 and 31 in set bad"},
        {[](SetDefinition& s) { s.drop_mips = -1; }, "drop_mips must be between 0 and 31 in set bad"},
    };
    TextureStore store;
    for (const Case& c : cases) {
        SetDefinition set = make_set("bad", 256);
        set.textures = {store.ref("a", 8, 8)};
        c.change(set);
        ScopedLogCapture log;
        RecordingBaker baker;
        EXPECT_EQ(error_of([&] { pack_single_atlas(set, "out/", RunOptions(), baker); }), c.message);
        EXPECT_EQ(error_of([&] { pack_split_atlases(set, "out/", RunOptions(), baker); }), c.message);
        // The refusal comes before the first log line and before any bake, so a bad set leaves no
        // partial output behind.
        EXPECT_TRUE(baker.records.empty());
        EXPECT_EQ(log.verbose(), "");
    }

    // The limit is inclusive: 65536 is accepted, while 65537 is refused above.
    SetDefinition largest = make_set("largest", 65536);
    largest.textures = {store.ref("a", 8, 8)};
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_single_atlas(largest, "out/", RunOptions(), baker);
    EXPECT_EQ(baker.records.size(), 1u);
}

TEST(PackSplitAtlases, TakesTexturesOutUntilTheRestFits) {
    // Six 1024 squares in 2048: the first two (the biggest, first of equals) leave without an insertion pass.
    TextureStore store;
    // Six squares need 6 * 1024 * 1024 texels, and the atlas has room for four. The two removed
    // ones are not lost: they become the candidates for the next atlas.
    SetDefinition set = make_set("level", 2048);
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        set.textures.push_back(store.ref(name, 1024, 1024));
    }
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_split_atlases(set, "out/", RunOptions(), baker);

    ASSERT_EQ(baker.records.size(), 2u);
    EXPECT_EQ(baker.records[0].params.atlas_name, "level/atlas0");
    EXPECT_EQ(baker.records[1].params.atlas_name, "level/atlas1");
    EXPECT_EQ(baker.records[0].textures.size(), 4u);
    EXPECT_EQ(baker.records[1].textures.size(), 2u);
    // The names are sorted before comparing because textures of equal size may be placed in either
    // order; only the membership is checked.
    Names second = baker.records[1].textures;
    std::sort(second.begin(), second.end());
    EXPECT_EQ(second, (Names{"a", "b"}));
    EXPECT_EQ(log.verbose(),
              "Creating splitted atlas, output root: out/, number of textures: 6\n"
              "Removal strategy:\n"
              "CompoundStrategy:\n\t#0 - RemoveBiggest\n\n"
              "Not performing rotation of textures.\n"
              "Generating atlases with a min usage ratio of 0.\n"
              "Inserting textures using pixel step\n"
              "Inserting textures in descending dimension\n"
              "Done.\n");
    // The counts are the evidence for the skipped passes: the first attempt logged already has
    // four textures, and no failed attempt appears.
    EXPECT_EQ(log.debug(),
              "Performing inserts (4)... ** success\n"
              "Performing inserts (2)... ** success\n");
    EXPECT_EQ(log.errors(), "");
}

// Usage is measured against the shrunk atlas. All three textures cover 1024 + 1024 + 64 = 2112 of
// 4096 texels, about 0.52, which is below 0.6. Without c, the two squares fill 64 x 32 completely,
// so they are baked and c goes into the next atlas, which shrinks to fit it.
TEST(PackSplitAtlases, MinimumUsageMovesTexturesToLaterAtlases) {
    TextureStore store;
    SetDefinition set = make_set("usage", 64);
    set.min_usage = 0.6f;
    set.removal_strats = {RemovalStrategyKind::SMALLEST};
    set.textures = {store.ref("a", 32, 32), store.ref("b", 32, 32), store.ref("c", 8, 8)};
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_split_atlases(set, "out/", RunOptions(), baker);
    ASSERT_EQ(baker.records.size(), 2u);
    Names first = baker.records[0].textures;  // a and b have equal keys: either may be placed first
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (Names{"a", "b"}));
    EXPECT_EQ(baker.records[1].textures, (Names{"c"}));
    EXPECT_NE(log.verbose().find("Generating atlases with a min usage ratio of 0.6.\n"), std::string::npos);
}

TEST(PackSplitAtlases, NumbersEveryAtlasAndResetsBetweenThem) {
    TextureStore store;
    SetDefinition set = make_set("many", 64);
    // Two 60-texel squares cannot share a 64-texel atlas, so each texture needs its own. That
    // gives three bakes in a row to check the numbering and the reset.
    set.insertion_strat = InsertionStrategy::SMALL_STEP;
    set.category = std::string(100, 'c');
    for (const char* name : {"a", "b", "c"}) {
        set.textures.push_back(store.ref(name, 60, 60));
    }
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_split_atlases(set, "out/", RunOptions(), baker);
    ASSERT_EQ(baker.records.size(), 3u);
    // The biggest is the first of equals: a and then b leave the first atlas, and of the two that come back
    // in that order a leaves again.
    EXPECT_EQ(baker.records[0].textures, (Names{"c"}));
    EXPECT_EQ(baker.records[1].textures, (Names{"b"}));
    EXPECT_EQ(baker.records[2].textures, (Names{"a"}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(baker.records[i].params.atlas_name, "many/atlas" + std::to_string(i));
        EXPECT_EQ(baker.records[i].textures.size(), 1u);
        EXPECT_EQ(baker.records[i].initial_width, 64);
        EXPECT_EQ(baker.records[i].boxes[0].width, 60);  // not the width the previous bake left behind
        // Every atlas holds the set's category, not a copy of it.
        const std::string& category = baker.records[i].params.category;
        // A copy would have equal text, so the buffer addresses are compared instead.
        EXPECT_EQ(category.data(), static_cast<const std::string&>(set.category).data()) << i;
    }
    EXPECT_NE(log.verbose().find("Inserting textures using small step\n"), std::string::npos);
}

TEST(PackSplitAtlases, OneAtlasWhenEverythingFits) {
    TextureStore store;
    SetDefinition set = make_set("fits", 256);
    // The three areas add up to 4096 + 4096 + 256 = 8448 of 65536 texels, so nothing has to be
    // removed and a single atlas numbered 0 results.
    set.textures = {store.ref("a", 64, 64), store.ref("b", 32, 128), store.ref("c", 16, 16)};
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_split_atlases(set, "out/", RunOptions(), baker);
    ASSERT_EQ(baker.records.size(), 1u);
    EXPECT_EQ(baker.records[0].params.atlas_name, "fits/atlas0");
    EXPECT_EQ(baker.records[0].textures.size(), 3u);
}

// A texture that fits no empty atlas is dropped with a logged error, and the driver goes on
// without throwing. If no texture remains, nothing is baked, unlike in the single driver, which
// bakes its empty atlas.
TEST(PackSplitAtlases, TexturesThatCannotFitAnEmptyAtlasAreLeftOutWithAnError) {
    TextureStore store;
    SetDefinition alone = make_set("toolarge", 128);
    alone.textures = {store.ref("huge", 256, 256)};
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_split_atlases(alone, "out/", RunOptions(), baker);
    EXPECT_TRUE(baker.records.empty());
    EXPECT_EQ(log.errors(),
              "Texture huge (256 x 256) does not fit into an empty 128 x 128 atlas of set toolarge; it is left out\n");

    // Kept among the candidates, the wide texture would hold back the one that fits: the removal strategy takes
    // the bigger one out first, and the wide one alone then leaves an empty atlas.
    SetDefinition mixed = make_set("lightmaps", 4096);
    // The pads decide this one: 4090 + 2 * 4 = 4098 columns exceed 4096, although the image alone
    // would fit. The message gives the size without pads.
    TextureRef padded = store.ref("padded", 4090, 16);
    padded.pad_texels_u = 4;
    mixed.textures = {store.ref("big", 2400, 2000), store.ref("wide", 4160, 64), padded};
    ScopedLogCapture mixed_log;
    RecordingBaker mixed_baker;
    pack_split_atlases(mixed, "out/", RunOptions(), mixed_baker);
    ASSERT_EQ(mixed_baker.records.size(), 1u);
    EXPECT_EQ(mixed_baker.records[0].textures, (Names{"big"}));
    EXPECT_EQ(mixed_log.errors(),
              "Texture wide (4160 x 64) does not fit into an empty 4096 x 4096 atlas of set lightmaps; it is left out\n"
              "Texture padded (4090 x 16) does not fit into an empty 4096 x 4096 atlas of set lightmaps; it is left "
              "out\n");
}

TEST(PackSplitAtlases, TexturesThatAreNeverBakedFailTheSetByName) {
    // Alone, a 40 square never uses 90% of the 64 square it cannot shrink below.
    TextureStore store;
    SetDefinition set = make_set("usage", 64);
    set.min_usage = 0.9f;
    // Together the textures cover 1600 + 64 = 1664 of 4096 texels, about 0.41, so the biggest, a,
    // is taken out. Then b fills its shrunk 8 x 8 atlas and is baked. On its own, a reaches 1600 /
    // 4096, about 0.39, and has nothing left to give up.
    set.textures = {store.ref("a", 40, 40), store.ref("b", 8, 8)};
    ScopedLogCapture log;
    RecordingBaker baker;
    // Unlike a texture too large for the atlas, one that merely misses the usage limit makes the
    // driver throw. The message counts the baked textures and names the others.
    EXPECT_EQ(error_of([&] { pack_split_atlases(set, "out/", RunOptions(), baker); }),
              "Failed to bake all textures that were supplied; only baked 1 of 2; not baked: a");
    // Atlases baked before the failure stay baked.
    ASSERT_EQ(baker.records.size(), 1u);
    EXPECT_EQ(baker.records[0].textures, (Names{"b"}));
}

TEST(PackSplitAtlases, SettingsCheckedBeforeAnyAtlas) {
    TextureStore store;
    {
        SetDefinition set = make_set("nopos", 256);
        // One FURTHEST entry anywhere in the list is enough to require positions, even behind a
        // strategy that needs none.
        set.removal_strats = {RemovalStrategyKind::BIGGEST, RemovalStrategyKind::FURTHEST};
        set.textures = {store.ref("a", 8, 8)};
        ScopedLogCapture log;
        RecordingBaker baker;
        EXPECT_EQ(error_of([&] { pack_split_atlases(set, "out/", RunOptions(), baker); }),
                  "Furthest specified as removal strategy, but no position data is present");
        // The opening line is logged before the strategies are checked, so it is the only output
        // of the refused call.
        EXPECT_EQ(log.verbose(), "Creating splitted atlas, output root: out/, number of textures: 1\n");
        set.has_positions = true;
        // The same set passes once it has positions. The single record also shows that the refused
        // call baked nothing.
        pack_split_atlases(set, "out/", RunOptions(), baker);
        EXPECT_EQ(baker.records.size(), 1u);
    }
    {
        SetDefinition set = make_set("noaxis", 256);
        // BY_PRECOOK takes its order from the precook strategy, and make_set leaves that unset, so
        // there is no order to derive.
        set.packing_order_strat = PackingOrder::BY_PRECOOK;
        set.textures = {store.ref("a", 8, 8)};
        ScopedLogCapture log;
        RecordingBaker baker;
        EXPECT_EQ(error_of([&] { pack_split_atlases(set, "out/", RunOptions(), baker); }),
                  "No precooking set but packing order is set to by precooking order");
        EXPECT_TRUE(baker.records.empty());
    }
    {
        SetDefinition set = make_set("badkind", 256);
        // A value outside the enumeration must end in an error instead of being skipped, which
        // would leave the set without a removal strategy.
        set.removal_strats = {static_cast<RemovalStrategyKind>(9)};
        set.textures = {store.ref("a", 8, 8)};
        ScopedLogCapture log;
        RecordingBaker baker;
        EXPECT_EQ(error_of([&] { pack_split_atlases(set, "out/", RunOptions(), baker); }),
                  "Unrecognized removal strategy");
    }
}

// Precooking turns textures so that v is the longer edge, and packing then works on the turned
// copies. What does change in the set is its packing order, where BY_PRECOOK is replaced by the
// order that MAJOR_VDIM stands for.
TEST(PackSplitAtlases, PrecookWorksOnACopyAndByPrecookIsResolved) {
    TextureStore store;
    SetDefinition set = make_set("cooked", 256);
    set.precook_strat = PrecookStrategy::MAJOR_VDIM;
    set.packing_order_strat = PackingOrder::BY_PRECOOK;
    set.insertion_strat = InsertionStrategy::SMALL_STEP_EXPANDING_SQUARE;
    set.pad_texels_u = 2;
    set.textures = {store.ref("wide", 128, 32), store.ref("tall", 16, 64)};
    // The negative pad makes the copying visible: the bake must use the set's 2, while the set's
    // own entry must still say -1. The single driver, by contrast, writes the replaced pads back.
    set.textures[0].pad_texels_u = -1;
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_split_atlases(set, "out/", RunOptions(), baker);

    EXPECT_EQ(set.packing_order_strat, PackingOrder::DESC_VDIM_ASC_UDIM);
    EXPECT_EQ(set.textures[0].rotation, 0);       // the set's own list keeps its rotations
    EXPECT_EQ(set.textures[0].pad_texels_u, -1);  // and its pads
    EXPECT_EQ(log.verbose(),
              "Creating splitted atlas, output root: out/, number of textures: 2\n"
              "Removal strategy:\n"
              "CompoundStrategy:\n\t#0 - RemoveBiggest\n\n"
              "Rotating textures so that v has the largest dimension.\n"
              "Generating atlases with a min usage ratio of 0.\n"
              "Inserting textures using small step, expanding square\n"
              "Inserting textures in descending v-dimension, ascending u-dimension\n"
              "Done.\n");
    ASSERT_EQ(baker.records.size(), 1u);
    // The wide texture now lies 32 x 128 and comes first; its pad came from the set.
    EXPECT_EQ(baker.records[0].textures, (Names{"wide", "tall"}));
    // The pad applies to the atlas's u axis after the turn: 32 + 2 * 2 = 36 columns, with the 128
    // rows unpadded. Descending v puts these 128 rows ahead of the 64 of the tall texture.
    EXPECT_EQ(baker.records[0].boxes[0].width, 36);
    EXPECT_EQ(baker.records[0].boxes[0].height, 128);
}

// No textures means no atlas: the driver logs its opening line with a count of 0, then returns
// without a bake or an error.
TEST(PackSplitAtlases, EmptySet) {
    SetDefinition set = make_set("empty", 256);
    ScopedLogCapture log;
    RecordingBaker baker;
    pack_split_atlases(set, "out/", RunOptions(), baker);
    EXPECT_TRUE(baker.records.empty());
    EXPECT_NE(log.verbose().find("number of textures: 0\n"), std::string::npos);
}

}  // namespace
}  // namespace sheetcook
