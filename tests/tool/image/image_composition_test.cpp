#include "tool/image/image_composition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "image_test_support.h"
#include "tool/image/parallel_bands.h"

namespace sheetcook {
namespace {

using testing::make_bitmap;
using testing::pattern;
using testing::Rgba;

bool same_texels(FIBITMAP* a, FIBITMAP* b) {
    for (int32_t y = 0; y < bitmap_height(a); ++y) {
        if (std::memcmp(texel(a, 0, y), texel(b, 0, y), 4 * static_cast<std::size_t>(bitmap_width(a))) != 0) {
            return false;
        }
    }
    return true;
}

// Overlapping pastes and tags shared out by rows leave every texel as pasting them one after another does, on any
// number of threads, including pastes that do not fit and are left out.
TEST(ApplyPastes, RowBandsGiveWhatPastingInOrderGives) {
    std::mt19937 random(37);
    std::vector<Bitmap> sources;
    for (int s = 0; s < 6; ++s) {
        const int32_t width = 1 + static_cast<int32_t>(random() % 300);
        const int32_t height = 1 + static_cast<int32_t>(random() % 300);
        sources.push_back(make_bitmap(width, height, [s](int32_t x, int32_t y) {
            const Rgba texel = pattern(x + s, y * 3 + s);
            return Rgba{texel.r, texel.g, static_cast<uint8_t>(s * 40), texel.a};
        }));
    }
    std::vector<Paste> pastes;
    for (int p = 0; p < 400; ++p) {
        FIBITMAP* source = sources[random() % sources.size()].get();
        // Some reach past the right or bottom edge and are left out.
        pastes.push_back(
            {source, static_cast<int32_t>(random() % 900), static_cast<int32_t>(random() % 900), random() % 3 == 0});
    }
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    const Bitmap expected = filled_bitmap(1000, 1000, grey);
    for (const Paste& paste : pastes) {
        paste_bitmap(expected.get(), paste.source, paste.x, paste.y);
        if (paste.tag) {
            tag_corners(expected.get(), paste.x, paste.y, bitmap_width(paste.source), bitmap_height(paste.source));
        }
    }
    for (const unsigned workers : {1u, 3u, 8u}) {
        set_image_worker_count(workers);
        const Bitmap composed = filled_bitmap(1000, 1000, grey);
        apply_pastes(composed.get(), pastes);
        EXPECT_TRUE(same_texels(composed.get(), expected.get())) << workers << " workers";
    }
    set_image_worker_count(0);
}

// paste_bitmap copies rows whole at the given top-left texel, and leaves out a source that does not fit.
TEST(ApplyPastes, PasteCopiesRowsAndLeavesOutWhatDoesNotFit) {
    const Bitmap source = make_bitmap(3, 2, pattern);
    const float black[3] = {0.0f, 0.0f, 0.0f};
    const Bitmap target = filled_bitmap(5, 4, black);
    paste_bitmap(target.get(), source.get(), 2, 2);
    paste_bitmap(target.get(), source.get(), 3, 0);   // one column too wide
    paste_bitmap(target.get(), source.get(), 0, 3);   // one row too tall
    paste_bitmap(target.get(), source.get(), -1, 0);  // left of the target
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const Rgba expected = x >= 2 && y >= 2 ? pattern(x - 2, y - 2) : Rgba{0, 0, 0, 0};
            EXPECT_EQ(testing::texel_at(target.get(), x, y), expected) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace sheetcook
