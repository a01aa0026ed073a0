/*
 * Checks how a list of textures is made ready for packing: turned so that the chosen axis is the
 * longer one, then sorted into packing order. The two steps are linked by the precook strategy,
 * because BY_PRECOOK has to be resolved to a concrete order before the sort accepts it. Expected
 * values follow the size a texture has as packed, with forced dimensions counted, rather than the
 * size it was created with. Exact log, error and description texts are part of what is compared.
 */
#include "tool/pack/packing_order.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pack_fixtures.h"
#include "tool/log/log_channels.h"

namespace sheetcook {
namespace {

using testing::names_of;
using testing::TextureStore;

TEST(PrecookRotation, TurnsTexturesWhoseLongerSideLiesAcross) {
    TextureStore store;
    std::vector<TextureRef> list = {store.ref("tall", 64, 128), store.ref("wide", 128, 64),
                                    store.ref("square", 128, 128)};
    {
        ScopedLogCapture log;
        // Work on a copy, because precook_rotation changes rotations in place and the next block
        // needs the list as it was built.
        std::vector<TextureRef> turned = list;
        precook_rotation(turned, PrecookStrategy::MAJOR_UDIM);
        EXPECT_EQ(log.verbose(), "Rotating textures so that u has the largest dimension.\n");
        EXPECT_EQ(turned[0].rotation, 90);
        EXPECT_EQ(footprint(turned[0]).width, 128);
        EXPECT_EQ(turned[1].rotation, 0);
        EXPECT_EQ(turned[2].rotation, 0);
    }
    {
        ScopedLogCapture log;
        std::vector<TextureRef> turned = list;
        precook_rotation(turned, PrecookStrategy::MAJOR_VDIM);
        EXPECT_EQ(log.verbose(), "Rotating textures so that v has the largest dimension.\n");
        EXPECT_EQ(turned[0].rotation, 0);
        EXPECT_EQ(turned[1].rotation, 90);
        EXPECT_EQ(turned[2].rotation, 0);
    }
    {
        ScopedLogCapture log;
        std::vector<TextureRef> turned = list;
        // A rotation set beforehand must survive when precooking is off; 180 tells "left alone"
        // apart from "reset to 0".
        turned[0].rotation = 180;
        precook_rotation(turned, PrecookStrategy::NO_PRECOOKING);
        EXPECT_EQ(log.verbose(), "Not performing rotation of textures.\n");
        EXPECT_EQ(turned[0].rotation, 180);
        EXPECT_EQ(turned[1].rotation, 0);
    }
}

// Each of the four textures lies taller than wide once forced sizes and rotation are applied, so
// each needs a quarter turn. The turn starts from the current rotation: 90 becomes 180 and 270
// becomes 0. The texture at 180 ends at 90 rather than 270, so the result is not simply the old
// angle plus 90.
TEST(PrecookRotation, ForcedSizesAndExplicitRotationsCount) {
    TextureStore store;
    TextureRef forced = store.ref("forced", 512, 512);
    forced.forced_height = 1024;  // 512 x 1024 as packed
    TextureRef already = store.ref("already", 128, 64);
    already.rotation = 90;  // lies 64 x 128
    TextureRef already_other = store.ref("already_other", 128, 64);
    already_other.rotation = 270;
    TextureRef upside = store.ref("upside", 64, 128);
    upside.rotation = 180;
    std::vector<TextureRef> list = {forced, already, already_other, upside};
    ScopedLogCapture log;
    precook_rotation(list, PrecookStrategy::MAJOR_UDIM);
    for (const TextureRef& texture : list) {
        EXPECT_GE(footprint(texture).width, footprint(texture).height) << texture.info->name;
    }
    EXPECT_EQ(list[0].rotation, 90);
    EXPECT_EQ(list[1].rotation, 180);
    EXPECT_EQ(list[2].rotation, 0);
    EXPECT_EQ(list[3].rotation, 90);
}

TEST(PackingOrder, ResolvesByPrecook) {
    EXPECT_EQ(resolve_packing_order(PackingOrder::BY_PRECOOK, PrecookStrategy::MAJOR_UDIM),
              PackingOrder::DESC_UDIM_ASC_VDIM);
    EXPECT_EQ(resolve_packing_order(PackingOrder::BY_PRECOOK, PrecookStrategy::MAJOR_VDIM),
              PackingOrder::DESC_VDIM_ASC_UDIM);
    // Concrete orders pass through unchanged, whatever the precook strategy is.
    EXPECT_EQ(resolve_packing_order(PackingOrder::DESC_DIM, PrecookStrategy::MAJOR_VDIM), PackingOrder::DESC_DIM);
    EXPECT_EQ(resolve_packing_order(PackingOrder::DESC_VDIM_ASC_UDIM, PrecookStrategy::NO_PRECOOKING),
              PackingOrder::DESC_VDIM_ASC_UDIM);
    try {
        resolve_packing_order(PackingOrder::BY_PRECOOK, PrecookStrategy::NO_PRECOOKING);
        // Without this line a call that returns normally would let the test pass, since the text
        // is compared only in the handler.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No precooking set but packing order is set to by precooking order");
    }
}

TEST(PackingOrder, SortsByFootprintKeys) {
    TextureStore store;
    {
        // b and c tie at u = 512 and come before a at 256; the smaller v then puts c (128) ahead
        // of b (256).
        std::vector<TextureRef> list = {store.ref("a", 256, 1024), store.ref("b", 512, 256), store.ref("c", 512, 128)};
        sort_by_packing_order(list, PackingOrder::DESC_UDIM_ASC_VDIM);
        EXPECT_EQ(names_of(list), (std::vector<std::string>{"c", "b", "a"}));
    }
    {
        std::vector<TextureRef> list = {store.ref("a", 1024, 256), store.ref("b", 256, 512), store.ref("c", 128, 512)};
        sort_by_packing_order(list, PackingOrder::DESC_VDIM_ASC_UDIM);
        EXPECT_EQ(names_of(list), (std::vector<std::string>{"c", "b", "a"}));
    }
    {
        // Created at 1024 x 1024 but packed at 64 x 64, which is 4096 texels. It must land behind
        // tiny with 65 * 64 = 4160, whereas sorting by the created size would put it first.
        TextureRef shrunk = store.ref("shrunk", 1024, 1024);
        shrunk.forced_width = 64;
        shrunk.forced_height = 64;
        std::vector<TextureRef> list = {shrunk, store.ref("b", 128, 256), store.ref("a", 256, 256),
                                        store.ref("tiny", 65, 64)};
        sort_by_packing_order(list, PackingOrder::DESC_DIM);
        EXPECT_EQ(names_of(list), (std::vector<std::string>{"a", "b", "tiny", "shrunk"}));
    }
    {
        // Equal keys come in either order.
        std::vector<TextureRef> list = {store.ref("flat", 512, 128), store.ref("square", 256, 256),
                                        store.ref("big", 512, 512)};
        sort_by_packing_order(list, PackingOrder::DESC_DIM);
        EXPECT_EQ(list[0].info->name, "big");
        // 512 * 128 and 256 * 256 are both 65536, so neither texture may come before the other.
        EXPECT_FALSE(compare_desc_dim(list[1], list[2]));
        EXPECT_FALSE(compare_desc_dim(list[2], list[1]));
    }
    {
        // Areas beyond 32 bits still order correctly.
        std::vector<TextureRef> list = {store.ref("small", 2, 2), store.ref("vast", 65536, 65536)};
        sort_by_packing_order(list, PackingOrder::DESC_DIM);
        EXPECT_EQ(list[0].info->name, "vast");
    }
}

// Sorting needs a strict weak ordering, so an element must not compare before itself. Using <= in
// a comparison would break this and make std::sort undefined.
TEST(PackingOrder, TestsAreStrict) {
    TextureStore store;
    const TextureRef a = store.ref("a", 64, 32);
    EXPECT_FALSE(compare_desc_dim(a, a));
    EXPECT_FALSE(compare_desc_udim_asc_vdim(a, a));
    EXPECT_FALSE(compare_desc_vdim_asc_udim(a, a));
}

TEST(PackingOrder, UnknownOrderAndTexts) {
    std::vector<TextureRef> empty;
    // The unresolved order is rejected even when there is nothing to sort, so the error does not
    // depend on a comparison being made.
    EXPECT_THROW(sort_by_packing_order(empty, PackingOrder::BY_PRECOOK), std::runtime_error);
    EXPECT_EQ(packing_order_text(PackingOrder::DESC_DIM), "descending dimension");
    EXPECT_EQ(packing_order_text(PackingOrder::DESC_UDIM_ASC_VDIM), "descending u-dimension, ascending v-dimension");
    EXPECT_EQ(packing_order_text(PackingOrder::DESC_VDIM_ASC_UDIM), "descending v-dimension, ascending u-dimension");
}

}  // namespace
}  // namespace sheetcook
