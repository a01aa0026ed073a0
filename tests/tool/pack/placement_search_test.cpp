// Compares the atlas's insertion with a plain reading of the search rules that tests every position against
// every placed box, on generated sets, for each insertion strategy.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pack_fixtures.h"
#include "tool/pack/atlas.h"

namespace kst {
namespace {

using testing::TextureStore;

class ReferenceAtlas {
public:
    ReferenceAtlas(int32_t width, int32_t height) : width_(width), height_(height) {}

    // Works on boxes: the texture with its pads, or the atlas extent along a tiled axis.
    bool insert(int32_t w, int32_t h, bool pixel_step, bool expanding_square, Box& placed) {
        if (smallest_w_ < 0) {
            smallest_w_ = w;
            smallest_h_ = h;
        }
        const int32_t step_x = pixel_step ? 1 : std::min(w, smallest_w_);
        const int32_t step_y = pixel_step ? 1 : std::min(h, smallest_h_);
        bool found = false;
        if (!expanding_square) {
            found = search(w, h, step_x, step_y, width_, height_, placed);
        } else {
            int32_t sq_w = std::max(width_ / 8, 1);
            int32_t sq_h = std::max(height_ / 8, 1);
            while (!(sq_h > height_ && sq_w > width_)) {
                const int32_t lim_w = std::min(sq_w, width_);
                const int32_t lim_h = std::min(sq_h, height_);
                if ((found = search(w, h, step_x, step_y, lim_w, lim_h, placed))) {
                    break;
                }
                sq_w = lim_w + std::min(std::max(smallest_w_, 1), w);
                sq_h = lim_h + std::min(std::max(smallest_h_, 1), h);
            }
        }
        if (found) {
            boxes_.push_back(placed);
            smallest_w_ = std::min(smallest_w_, w);
            smallest_h_ = std::min(smallest_h_, h);
        }
        return found;
    }

private:
    bool search(int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t rw, int32_t rh, Box& placed) const {
        for (int32_t y = 0; y + h <= rh; y += sy) {
            for (int32_t x = 0; x + w <= rw; x += sx) {
                const Box box{x, y, w, h};
                if (std::none_of(boxes_.begin(), boxes_.end(), [&](const Box& b) { return rects_overlap(b, box); })) {
                    placed = box;
                    return true;
                }
            }
        }
        return false;
    }

    int32_t width_;
    int32_t height_;
    int32_t smallest_w_ = -1;
    int32_t smallest_h_ = -1;
    std::vector<Box> boxes_;
};

TEST(PlacementSearch, AgreesWithTestingEveryPosition) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int32_t> side(1, 40);
    for (int round = 0; round < 4; ++round) {
        const int32_t atlas_w = 97 + round * 13;
        const int32_t atlas_h = 131 - round * 7;
        for (const bool pixel_step : {true, false}) {
            for (const bool square : {false, true}) {
                TextureStore store;
                Atlas atlas(atlas_w, atlas_h);
                ReferenceAtlas reference(atlas_w, atlas_h);
                for (int i = 0; i < 30; ++i) {
                    const int32_t w = side(random);
                    const int32_t h = side(random);
                    // Some textures repeat along one axis and span the atlas there; some carry pads on the
                    // other axes. The reference only sees the resulting box.
                    const int kind = static_cast<int>(random() % 8);
                    const char* name = kind == 0 ? "t_x_" : kind == 1 ? "t_y_" : "t";
                    TextureRef texture = store.ref(name, w, h);
                    if (kind >= 6) {
                        texture.pad_texels_u = kind - 5;
                        texture.pad_texels_v = 7 - kind;
                    }
                    const int32_t box_w = kind == 0 ? std::max(w, atlas_w) : w + 2 * texture.pad_texels_u;
                    const int32_t box_h = kind == 1 ? std::max(h, atlas_h) : h + 2 * texture.pad_texels_v;
                    Box expected;
                    const bool fits = reference.insert(box_w, box_h, pixel_step, square, expected);
                    ASSERT_EQ(atlas.insert(texture, pixel_step, square), fits)
                        << "round " << round << " texture " << i;
                    if (fits) {
                        const Placement& placed = atlas.placements().back();
                        ASSERT_EQ(placed.x, expected.x) << "round " << round << " texture " << i;
                        ASSERT_EQ(placed.y, expected.y) << "round " << round << " texture " << i;
                        ASSERT_EQ(placed.width, expected.width) << "round " << round << " texture " << i;
                        ASSERT_EQ(placed.height, expected.height) << "round " << round << " texture " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace kst
