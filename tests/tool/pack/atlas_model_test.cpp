/*
 * Checks the atlas model from the bottom up: box overlap, texture footprints, the tree that
 * indexes placements by area, and the atlas that joins them. Each test declares its TextureStore
 * before the atlas or tree, because a texture reference points at a record the store owns. An
 * insert reaches both the placement list and the tree, so tests that move or drop placements look
 * at both afterwards. Tiled textures get a box spanning the atlas; adjust_tiling cuts it to the
 * used extent, and shrink then stretches it to the reduced atlas.
 */
#include "tool/pack/atlas.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pack_fixtures.h"

namespace sheetcook {
namespace {

using testing::TextureStore;

// A box covers the texels from x up to but not including x + width, and likewise in y. A 10-texel
// box at 0 therefore ends at texel 9: it shares texel 9,9 with a box starting there, but nothing
// with one starting at 10.
TEST(RectsOverlap, SharedTexelsOverlapTouchingEdgesDoNot) {
    struct Case {
        Box a;
        Box b;
        bool overlap;
    };
    const std::vector<Case> cases = {
        {{5, 5, 1, 1}, {5, 5, 1, 1}, true},               // the same single texel
        {{0, 0, 10, 10}, {9, 9, 5, 5}, true},             // one corner texel
        {{0, 0, 10, 10}, {10, 0, 5, 5}, false},           // touching along a vertical edge
        {{0, 0, 10, 10}, {0, 10, 5, 5}, false},           // touching along a horizontal edge
        {{0, 0, 10, 10}, {2, 2, 3, 3}, true},             // contained
        {{0, 0, 10, 10}, {20, 20, 3, 3}, false},          // apart
        {{0, 0, 0, 10}, {0, 0, 10, 10}, false},           // an empty box covers nothing
        {{2147483000, 0, 600, 1}, {0, 0, 10, 1}, false},  // far edges beyond 32 bits do not wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rects_overlap(c.a, c.b), c.overlap) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
        // The answer must not depend on the argument order, so each pair is asked both ways. That
        // also puts the empty box and the contained box on either side.
        EXPECT_EQ(rects_overlap(c.b, c.a), c.overlap);
    }
}

TEST(TextureRef, FootprintTakesForcedSizesAndQuarterTurns) {
    TextureStore store;
    TextureRef texture = store.ref("stone", 100, 40);
    // Zero and negative forced sizes both mean that nothing is forced, so the image's own 100 x 40
    // stands.
    for (const int32_t unforced : {0, -1}) {
        texture.forced_width = unforced;
        texture.forced_height = unforced;
        EXPECT_EQ(footprint(texture).width, 100);
        EXPECT_EQ(footprint(texture).height, 40);
    }
    // Each edge is forced separately: the width becomes 64 while the height still holds -1 from
    // the loop and stays 40.
    texture.forced_width = 64;
    EXPECT_EQ(footprint(texture).width, 64);
    EXPECT_EQ(footprint(texture).height, 40);

    // A half turn keeps the edges. A quarter turn swaps them after forcing, so 64 x 40 becomes 40
    // x 64 and the area stays 2560.
    texture.rotation = 180;
    EXPECT_EQ(footprint(texture).width, 64);
    texture.rotation = 90;
    EXPECT_EQ(footprint(texture).width, 40);
    EXPECT_EQ(footprint(texture).height, 64);
    texture.rotation = 270;
    EXPECT_EQ(footprint(texture).width, 40);
    EXPECT_EQ(footprint_area(texture), 2560);
}

TEST(TextureRef, TotalFootprintAreaIsSixtyFourBit) {
    TextureStore store;
    EXPECT_EQ(total_footprint_area({}), 0);
    // One such texture already covers 2^32 texels, so the product itself needs 64 bits, not just
    // the sum. Two of them give 2^33.
    std::vector<TextureRef> huge = {store.ref("a", 65536, 65536), store.ref("b", 65536, 65536)};
    huge[1].pad_texels_u = 5;  // pads do not count
    EXPECT_EQ(total_footprint_area(huge), int64_t{2} << 32);
    EXPECT_EQ(Atlas(65536, 65536).area(), int64_t{1} << 32);
}

// Collects the leaves of a subtree.
void collect_leaves(const OverlapTree::Node& node, std::vector<const OverlapTree::Node*>& leaves) {
    if (node.is_leaf()) {
        leaves.push_back(&node);
        return;
    }
    // An inner node must have both children, since they are dereferenced unchecked. The collected
    // pointers lead into the tree and are valid only while it lives.
    collect_leaves(*node.first_child, leaves);
    collect_leaves(*node.second_child, leaves);
}

// Every inner node's two children split it exactly in two along one axis, so each level covers every texel of
// the atlas exactly once.
void expect_children_partition(const OverlapTree::Node& node) {
    if (node.is_leaf()) {
        return;
    }
    const Box& a = node.first_child->rect;
    const Box& b = node.second_child->rect;
    // For a split along x, both children keep the parent's y and height, the first starts at the
    // parent's x, the second starts where the first ends, and the widths add up. Uneven halves
    // pass, as odd extents need.
    const bool along_x = a.y == node.rect.y && b.y == node.rect.y && a.height == node.rect.height &&
                         b.height == node.rect.height && a.x == node.rect.x && b.x == a.x + a.width &&
                         a.width + b.width == node.rect.width;
    const bool along_y = a.x == node.rect.x && b.x == node.rect.x && a.width == node.rect.width &&
                         b.width == node.rect.width && a.y == node.rect.y && b.y == a.y + a.height &&
                         a.height + b.height == node.rect.height;
    EXPECT_TRUE(along_x || along_y);
    expect_children_partition(*node.first_child);
    expect_children_partition(*node.second_child);
}

// Five alternating splits that begin with x cut the width three times and the height twice: 2048 /
// 8 = 256 and 2048 / 4 = 512, which makes 8 * 4 = 32 leaves.
TEST(OverlapTree, SplitsAlternateAxesFiveLevelsDeep) {
    OverlapTree tree(2048, 2048);
    std::vector<const OverlapTree::Node*> leaves;
    collect_leaves(tree.root(), leaves);
    ASSERT_EQ(leaves.size(), 32u);
    for (const OverlapTree::Node* leaf : leaves) {
        EXPECT_EQ(leaf->rect.width, 256);
        EXPECT_EQ(leaf->rect.height, 512);
    }
    EXPECT_EQ(tree.root().first_child->rect.width, 1024);  // the first split is along x
    expect_children_partition(tree.root());
}

// An extent of 37 x 11 cannot be halved evenly, so a rounding slip would lose or double a column
// or row. The partition check covers each split, and the leaf areas adding up to 407 covers the
// whole.
TEST(OverlapTree, OddAndThinExtents) {
    OverlapTree odd(37, 11);
    expect_children_partition(odd.root());
    std::vector<const OverlapTree::Node*> leaves;
    collect_leaves(odd.root(), leaves);
    int64_t covered = 0;
    for (const OverlapTree::Node* leaf : leaves) {
        covered += int64_t{leaf->rect.width} * leaf->rect.height;
    }
    EXPECT_EQ(covered, 37 * 11);

    OverlapTree thin(1, 512);  // an axis of one texel is never split, and the root splits along x
    EXPECT_TRUE(thin.root().is_leaf());
}

// The placement is filled in by hand because no atlas is involved. It is listed in each leaf its
// box crosses, so removing it has to reach all three.
TEST(OverlapTree, ListsFindsRemovesAndClearsPlacements) {
    TextureStore store;
    OverlapTree tree(2048, 2048);
    Placement wide;
    wide.texture = store.ref("wide", 600, 10);
    wide.x = 100;
    wide.y = 500;
    wide.width = 600;
    wide.height = 10;  // rows 500..509: within the first row of leaves
    tree.add(wide);

    std::vector<const OverlapTree::Node*> leaves;
    collect_leaves(tree.root(), leaves);
    size_t listed = 0;
    for (const OverlapTree::Node* leaf : leaves) {
        listed += leaf->items.size();
    }
    EXPECT_EQ(listed, 3u);  // columns 100..699 cross the leaves at 0, 256 and 512

    // The box ends at texel 699,509. The next two probes start one texel past its right and bottom
    // edges but still touch leaves that list it, so the answer must come from comparing boxes, not
    // from a leaf having items.
    EXPECT_TRUE(tree.find_overlap(Box{699, 509, 1, 1}));
    EXPECT_FALSE(tree.find_overlap(Box{700, 500, 10, 10}));
    EXPECT_FALSE(tree.find_overlap(Box{100, 510, 600, 5}));

    tree.remove(wide);
    EXPECT_FALSE(tree.find_overlap(Box{100, 500, 600, 10}));

    tree.add(wide);
    tree.clear();
    EXPECT_FALSE(tree.find_overlap(Box{0, 0, 2048, 2048}));
    EXPECT_FALSE(tree.root().is_leaf());  // clearing keeps the partition
}

// Pads count on both sides, so 100 x 50 with pads 2 and 3 takes 104 x 56. The tiled texture counts
// with its own 256 x 64 in used_area, but with its full 1024 x 64 box in placed_box_area.
TEST(AtlasModel, UsedAreaCountsPadsAndTheTiledTexturesOwnSize) {
    TextureStore store;
    Atlas atlas(1024, 1024);
    TextureRef padded = store.ref("padded", 100, 50);
    padded.pad_texels_u = 2;
    padded.pad_texels_v = 3;
    ASSERT_TRUE(atlas.insert(padded, false, false));
    ASSERT_TRUE(atlas.insert(store.ref("wall_x_a", 256, 64), false, false));
    EXPECT_EQ(atlas.placements()[1].width, 1024);
    EXPECT_EQ(atlas.used_area(), 104 * 56 + 256 * 64);
    EXPECT_EQ(atlas.placed_box_area(), 104 * 56 + 1024 * 64);
    // The result points into the atlas's own list, hence the comparison of addresses. At column
    // 500, right of the padded box, row 60 is inside the tiled box and row 10 is above it.
    EXPECT_EQ(atlas.first_overlapping_placement(Box{500, 60, 1, 1}), &atlas.placements()[1]);
    EXPECT_EQ(atlas.first_overlapping_placement(Box{500, 10, 1, 1}), nullptr);
}

TEST(AtlasModel, ShrinkHalvesWhileEverythingFits) {
    TextureStore store;
    Atlas empty(2048, 2048);
    empty.shrink();
    EXPECT_EQ(empty.width(), 2);
    EXPECT_EQ(empty.height(), 2);

    // The axes are halved independently: a width of 3 stays while the height still goes down to 2.
    Atlas narrow(3, 2048);
    narrow.shrink();
    EXPECT_EQ(narrow.width(), 3);
    EXPECT_EQ(narrow.height(), 2);

    Atlas atlas(2048, 2048);
    ASSERT_TRUE(atlas.insert(store.ref("block", 100, 60), false, false));
    // Another halving would give 64 columns for a block 100 wide, or 32 rows for one 60 high, so
    // the axes stop at 128 and 64.
    atlas.shrink();
    EXPECT_EQ(atlas.width(), 128);
    EXPECT_EQ(atlas.height(), 64);
    EXPECT_EQ(atlas.area(), 128 * 64);

    // A reset also undoes the shrink: the initial extent returns, the list and the tree are
    // emptied, and the smallest edges go back to -1.
    atlas.reset();
    EXPECT_EQ(atlas.width(), 2048);
    EXPECT_EQ(atlas.height(), 2048);
    EXPECT_TRUE(atlas.placements().empty());
    EXPECT_EQ(atlas.smallest_width(), -1);
    EXPECT_EQ(atlas.smallest_height(), -1);
    EXPECT_FALSE(atlas.tree().find_overlap(Box{0, 0, 2048, 2048}));
}

TEST(AtlasModel, TiledBoxesFollowTheUsedExtent) {
    TextureStore store;
    Atlas across(1024, 1024);
    ASSERT_TRUE(across.insert(store.ref("wall_x_a", 256, 64), true, false));
    ASSERT_TRUE(across.insert(store.ref("crate", 300, 10), true, false));
    ASSERT_EQ(across.placements()[0].width, 1024);
    ASSERT_EQ(across.placements()[1].y, 64);
    // The widest untiled edge (300) beats the tiled texture's own width (256).
    across.adjust_tiling();
    EXPECT_EQ(across.placements()[0].width, 300);
    // The crate ends at column 300 and row 64 + 10 = 74, so the next halvings, to 256 and 64,
    // would cut it off. The tiled box then grows from 300 to the new width.
    across.shrink();
    EXPECT_EQ(across.width(), 512);
    EXPECT_EQ(across.height(), 128);
    EXPECT_EQ(across.placements()[0].width, 512);  // whatever the texture's width
    EXPECT_EQ(across.placements()[1].width, 300);

    Atlas down(1024, 1024);
    ASSERT_TRUE(down.insert(store.ref("post_y_a", 16, 700), true, false));
    ASSERT_TRUE(down.insert(store.ref("beam", 10, 300), true, false));
    ASSERT_EQ(down.placements()[0].height, 1024);
    ASSERT_EQ(down.placements()[1].x, 16);
    // Here the tiled texture's own height (700) beats the untiled edge (300).
    down.adjust_tiling();
    EXPECT_EQ(down.placements()[0].height, 700);
    // The two boxes end at column 16 + 10 = 26 and row 700, which gives 32 x 1024.
    down.shrink();
    EXPECT_EQ(down.width(), 32);
    EXPECT_EQ(down.height(), 1024);
    EXPECT_EQ(down.placements()[0].height, 1024);
}

// With no untiled texture present, the width falls back to the texture's own 64, while the height
// keeps spanning the atlas.
TEST(AtlasModel, DoublyTiledBoxesChangeOnlyTheirWidth) {
    TextureStore store;
    Atlas atlas(256, 256);
    ASSERT_TRUE(atlas.insert(store.ref("sky_xy_", 64, 32), false, false));
    atlas.adjust_tiling();
    EXPECT_EQ(atlas.placements()[0].width, 64);
    EXPECT_EQ(atlas.placements()[0].height, 256);
}

TEST(AtlasModel, ShrunkAreaKeepsTheExtentAndRestoresTiledBoxes) {
    TextureStore store;
    Atlas atlas(1024, 1024);
    ASSERT_TRUE(atlas.insert(store.ref("wall_x_a", 256, 64), false, false));
    ASSERT_TRUE(atlas.insert(store.ref("crate", 100, 100), false, false));
    // The tiled box counts here with 256 columns, and the crate below it ends no higher than row
    // 64 + 100 = 164, so both axes stop at 256. This is a trial only: the extent and the
    // full-width box must be back afterwards.
    EXPECT_EQ(atlas.shrunk_area(), 256 * 256);
    EXPECT_EQ(atlas.width(), 1024);
    EXPECT_EQ(atlas.height(), 1024);
    EXPECT_EQ(atlas.placements()[0].width, 1024);
}

TEST(AtlasModel, CompactSlidesUpThenLeft) {
    TextureStore store;
    Atlas atlas(60, 60);
    // Small steps leave gaps: the 20-texel boxes step by 20 past the 30-texel box.
    ASSERT_TRUE(atlas.insert(store.ref("a", 30, 30), false, false));
    ASSERT_TRUE(atlas.insert(store.ref("b", 20, 20), false, false));
    ASSERT_TRUE(atlas.insert(store.ref("c", 20, 20), false, false));
    // With a step of 20, columns 0 and 20 still hit the 30-texel box, so b lands at 40. Row 0 is
    // then full for c, which takes the same column at row 20.
    ASSERT_EQ(atlas.placements()[1].x, 40);
    ASSERT_EQ(atlas.placements()[2].x, 40);
    ASSERT_EQ(atlas.placements()[2].y, 20);

    atlas.compact();
    const auto& placed = atlas.placements();
    EXPECT_EQ(placed[0].texture.info->name, "a");
    EXPECT_EQ(placed[1].x, 30);
    EXPECT_EQ(placed[1].y, 0);
    EXPECT_EQ(placed[2].x, 30);
    EXPECT_EQ(placed[2].y, 20);
    // The tree has to move along with the list. Before compacting, b and c covered columns 40 to
    // 59, so a stale entry would show up in the strip from column 50.
    EXPECT_TRUE(atlas.tree().find_overlap(Box{30, 0, 1, 1}));
    EXPECT_FALSE(atlas.tree().find_overlap(Box{50, 0, 10, 60}));
}

TEST(AtlasModel, CompactKeepsPlacementsOfOneTextureApart) {
    // One texture placed four times at different sizes: taking one placement out of the index must leave
    // the others listed, or a placement slides over one of them.
    TextureStore store;
    TextureInfo& brick = store.add("brick", 4, 4);
    // All references made here share one TextureInfo, so neither the record's address nor its name
    // can tell these placements apart.
    auto sized = [&brick](int32_t width, int32_t height) {
        TextureRef texture = testing::ref_to(brick);
        texture.forced_width = width;
        texture.forced_height = height;
        return texture;
    };
    Atlas atlas(16, 16);
    ASSERT_TRUE(atlas.insert(sized(5, 6), false, false));
    ASSERT_TRUE(atlas.insert(sized(4, 3), true, false));
    ASSERT_TRUE(atlas.insert(store.ref("chip", 3, 1), true, false));
    ASSERT_TRUE(atlas.insert(sized(6, 5), true, false));
    ASSERT_TRUE(atlas.insert(sized(1, 4), true, false));

    atlas.compact();
    const auto& placed = atlas.placements();
    ASSERT_EQ(placed.size(), 5u);
    for (size_t i = 0; i < placed.size(); ++i) {
        for (size_t j = i + 1; j < placed.size(); ++j) {
            EXPECT_FALSE(rects_overlap(placed[i].box(), placed[j].box()))
                << placed[i].x << "," << placed[i].y << " and " << placed[j].x << "," << placed[j].y;
        }
        EXPECT_TRUE(atlas.tree().find_overlap(placed[i].box()));
    }
}

// Both placements have the same texture and size and differ only in position, so removal has to
// compare the position too.
TEST(OverlapTree, RemovesOnlyThePlacementItIsGiven) {
    TextureStore store;
    TextureInfo& brick = store.add("brick", 10, 10);
    OverlapTree tree(64, 64);
    Placement first;
    first.texture = testing::ref_to(brick);
    first.width = 4;
    first.height = 4;
    Placement second = first;
    second.x = 4;  // the same leaf (8 x 16 texels) lists both
    second.y = 8;
    tree.add(first);
    tree.add(second);
    tree.remove(second);
    EXPECT_TRUE(tree.find_overlap(first.box()));
    EXPECT_FALSE(tree.find_overlap(second.box()));
}

}  // namespace
}  // namespace sheetcook
