/*
 * Checks which index the texture removal strategies pick from a list of candidates, with small
 * lists whose right answer can be worked out by hand. A strategy reports an index into the list,
 * and the list's size stands for no candidate, so 0 for an empty list is that same answer.
 * CompoundStrategy asks its strategies in the order they were added and throws when none finds a
 * candidate. The later tests use tables of cases and build fresh textures for each case, so that
 * no case sees another's groups or positions.
 */
#include "tool/pack/removal_strategy.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack_fixtures.h"
#include "tests/support/error_text.h"

namespace sheetcook {
namespace {

using kst::testing::error_of;
using testing::TextureStore;

TEST(RemovalStrategy, BiggestAndSmallestTakeTheFirstOfEquals) {
    TextureStore store;
    const std::vector<TextureRef> small_first = {store.ref("a", 256, 256), store.ref("b", 64, 64),
                                                 store.ref("c", 64, 64)};
    EXPECT_EQ(RemoveSmallest().pick_texture_to_remove(small_first), 1u);
    const std::vector<TextureRef> big_first = {store.ref("a", 64, 64), store.ref("b", 256, 256),
                                               store.ref("c", 256, 256)};
    EXPECT_EQ(RemoveBiggest().pick_texture_to_remove(big_first), 1u);

    // Turning swaps the sides but keeps the area: 100 * 40 and 40 * 100 are both 4000. The two
    // tie, and the tie goes to index 0 for both strategies.
    TextureRef turned = store.ref("turned", 100, 40);
    turned.rotation = 90;
    const std::vector<TextureRef> same_area = {store.ref("flat", 100, 40), turned};
    EXPECT_EQ(RemoveBiggest().pick_texture_to_remove(same_area), 0u);
    EXPECT_EQ(RemoveSmallest().pick_texture_to_remove(same_area), 0u);

    const std::vector<TextureRef> empty;
    EXPECT_EQ(RemoveBiggest().pick_texture_to_remove(empty), 0u);
    EXPECT_EQ(RemoveSmallest().pick_texture_to_remove(empty), 0u);
    // The area is 0 * 8 = 0, which RemoveBiggest does not accept as a biggest, so it returns 1,
    // the size of the list.
    const std::vector<TextureRef> zero = {store.ref("nothing", 0, 8)};
    EXPECT_EQ(RemoveBiggest().pick_texture_to_remove(zero), 1u);  // no candidate
}

TEST(RemovalStrategy, TilingTakesTheBiggestTiledTexture) {
    TextureStore store;
    TextureRef turned = store.ref("rope_y_", 8, 1000);
    turned.rotation = 90;  // the texture's own flags count, not the rotated ones
    // The untiled crate is the largest but is passed over. Among the tiled ones the areas are 64 *
    // 64 = 4096, 8 * 1000 = 8000 and 32 * 32 = 1024, so index 2 wins.
    const std::vector<TextureRef> list = {store.ref("crate", 512, 512), store.ref("wall_x_a", 64, 64), turned,
                                          store.ref("sky_xy_", 32, 32)};
    EXPECT_EQ(RemoveTiling().pick_texture_to_remove(list), 2u);

    const std::vector<TextureRef> untiled = {store.ref("a", 8, 8), store.ref("b", 16, 16)};
    EXPECT_EQ(RemoveTiling().pick_texture_to_remove(untiled), 2u);

    // Tiling finds nothing and answers 2, the list's size. The compound then moves on to the next
    // strategy, which picks the 16 x 16 texture at index 1.
    CompoundStrategy fallback;
    fallback.add(make_removal_strategy(RemovalStrategyKind::TILING));
    fallback.add(make_removal_strategy(RemovalStrategyKind::BIGGEST));
    EXPECT_EQ(fallback.pick_texture_to_remove(untiled), 1u);

    CompoundStrategy tiling_only;
    tiling_only.add(make_removal_strategy(RemovalStrategyKind::TILING));
    EXPECT_EQ(error_of([&] { tiling_only.pick_texture_to_remove(untiled); }),
              "CompoundStrategy::pick_texture_to_remove; all strategies failed finding candidate");
    // With no strategies added there is nothing to ask, so even an empty list ends in the error
    // and not in index 0.
    EXPECT_EQ(error_of([] { CompoundStrategy().pick_texture_to_remove({}); }),
              "CompoundStrategy::pick_texture_to_remove; all strategies failed finding candidate");

    // Here a tiled candidate exists but its area is 0. RemoveTiling throws in this case, while a
    // list without tiled textures makes it return the list's size.
    const std::vector<TextureRef> empty_tiled = {store.ref("gap_x_", 0, 4)};
    EXPECT_EQ(error_of([&] { RemoveTiling().pick_texture_to_remove(empty_tiled); }),
              "RemoveBiggestItv: Failed finding biggest texture");
}

TEST(RemovalStrategy, SmallestGroup) {
    struct Case {
        const char* label;
        std::vector<std::vector<int32_t>> groups;  // per candidate
        std::vector<int32_t> sides;
        size_t expected;
    };
    // The group with the fewest candidates is chosen first, then the biggest texture within it. In
    // the third case groups 1 and 2 both count two candidates, so group 1 is taken, and of its
    // sides 16 and 32 the larger is at index 1.
    const std::vector<Case> cases = {
        {"group 2 has one candidate", {{1}, {1}, {1}, {2}}, {8, 8, 8, 4}, 3},
        {"equal counts: the lower group number", {{3}, {5}}, {4, 8}, 0},
        {"a texture counts in both its groups", {{1, 2}, {1}, {2}}, {16, 32, 64}, 1},
        {"no groups: the biggest of all", {{}, {}, {}}, {16, 64, 32}, 1},
        {"ungrouped candidates are not taken", {{7}, {}, {7}}, {8, 64, 16}, 2},
    };
    for (const Case& c : cases) {
        TextureStore store;
        std::vector<TextureRef> list;
        for (size_t i = 0; i < c.groups.size(); ++i) {
            TextureInfo& info = store.add(std::string("t").append(std::to_string(i)), c.sides[i], c.sides[i]);
            info.groups.insert(c.groups[i].begin(), c.groups[i].end());
            list.push_back(testing::ref_to(info));
        }
        EXPECT_EQ(RemoveFromSmallestGroup().pick_texture_to_remove(list), c.expected) << c.label;
    }
}

TEST(RemovalStrategy, FurthestFromTheMaximumCorner) {
    struct Case {
        const char* label;
        std::vector<kst::Vector3> positions;
        size_t expected;
    };
    // The corner takes the largest value of each axis separately, so it need not be a candidate's
    // position. In the fourth case it is (10, 10, 10): the first three are equally far from it,
    // {9, 9, 9} is nearest, and the last of the equals, index 2, is picked. RemoveBiggest and
    // RemoveSmallest settle ties the other way, by the first.
    const std::vector<Case> cases = {
        {"corner at x 10", {{0, 0, 0}, {10, 0, 0}, {3, 0, 0}}, 0},
        {"negative positions", {{-5, 0, 0}, {-1, 0, 0}}, 0},
        {"equal distances: the last", {{2, 2, 2}, {2, 2, 2}}, 1},
        {"axes on their own", {{0, 10, 0}, {10, 0, 0}, {0, 0, 10}, {9, 9, 9}}, 2},
        {"one candidate", {{4, 4, 4}}, 0},
    };
    for (const Case& c : cases) {
        TextureStore store;
        std::vector<TextureRef> list;
        for (size_t i = 0; i < c.positions.size(); ++i) {
            TextureInfo& info = store.add(std::string("t").append(std::to_string(i)), 8, 8);
            info.position = c.positions[i];
            list.push_back(testing::ref_to(info));
        }
        EXPECT_EQ(RemoveFurthest().pick_texture_to_remove(list), c.expected) << c.label;
    }
    EXPECT_EQ(RemoveFurthest().pick_texture_to_remove({}), 0u);

    // A position that is not a number still leaves a candidate.
    TextureStore store;
    // Ordered comparisons with NaN are false, so a search that takes a candidate only when a
    // comparison succeeds could end with none. The check accepts either index and rejects only the
    // list's size.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<TextureRef> list;
    for (const kst::Vector3& position : {kst::Vector3(nan, 0, 0), kst::Vector3(1, 1, 1)}) {
        TextureInfo& info = store.add(std::string("p").append(std::to_string(list.size())), 8, 8);
        info.position = position;
        list.push_back(testing::ref_to(info));
    }
    EXPECT_LT(RemoveFurthest().pick_texture_to_remove(list), list.size());
}

TEST(RemovalStrategy, NamesAndConstruction) {
    CompoundStrategy compound;
    compound.add(make_removal_strategy(RemovalStrategyKind::BIGGEST));
    compound.add(make_removal_strategy(RemovalStrategyKind::SMALLEST));
    // The numbers start at 0 and follow the order of the add calls, which is also the order in
    // which the strategies are tried.
    EXPECT_EQ(compound.name(), "CompoundStrategy:\n\t#0 - RemoveBiggest\n\t#1 - RemoveSmallest\n");
    EXPECT_EQ(CompoundStrategy().name(), "CompoundStrategy:\n");

    const std::vector<std::pair<RemovalStrategyKind, std::string>> kinds = {
        {RemovalStrategyKind::FURTHEST, "RemoveFurthest"},
        {RemovalStrategyKind::BIGGEST, "RemoveBiggest"},
        {RemovalStrategyKind::SMALLEST, "RemoveSmallest"},
        {RemovalStrategyKind::TILING, "RemoveTiling"},
        {RemovalStrategyKind::SMALLEST_FROM_SMALLEST_GROUP, "RemoveFromSmallestGroup"},
    };
    for (const auto& [kind, name] : kinds) {
        EXPECT_EQ(make_removal_strategy(kind)->name(), name);
    }
    // The cast makes a value the factory does not know; it must throw and not hand back a
    // strategy.
    EXPECT_EQ(error_of([] { make_removal_strategy(static_cast<RemovalStrategyKind>(5)); }),
              "Unrecognized removal strategy");
}

}  // namespace
}  // namespace sheetcook
