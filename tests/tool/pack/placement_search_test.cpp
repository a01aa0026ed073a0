// Compares the atlas's insertion with a plain reading of the search rules that tests every position against
// every placed box, on generated sets, for each insertion strategy: sparse and crowded atlases, atlases one
// texel wide or high, boxes as wide as the atlas, and atlases whose placements were compacted in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pack_fixtures.h"
#include "tool/pack/atlas.h"

namespace sheetcook {
namespace {

using testing::TextureStore;

// A slow model of the atlas that keeps its boxes in a plain list. A search scans rows from the top
// and columns from the left and takes the first free position, so its result depends on the step
// sizes and search limits as well as on the boxes. Those must follow the same rules as the atlas
// under test, or the two will pick different positions.
class ReferenceAtlas {
public:
    ReferenceAtlas(int32_t width, int32_t height) : width_(width), height_(height) {}

    // Works on boxes: the texture with its pads, or the atlas extent along a tiled axis.
    bool insert(int32_t w, int32_t h, bool pixel_step, bool expanding_square, Box& placed) {
        // The first box offered sets the smallest sides even if it does not fit. After that, only
        // placed boxes lower them.
        if (smallest_w_ < 0) {
            smallest_w_ = w;
            smallest_h_ = h;
        }
        // The coarse step is the smaller of the box's side and the smallest side so far. With a
        // smallest width of 5, a box 12 wide is tried at x = 0, 5, 10 and so on, and a hole that
        // starts at 7 is missed. Sides must be at least 1, since a step of 0 would never advance.
        const int32_t step_x = pixel_step ? 1 : std::min(w, smallest_w_);
        const int32_t step_y = pixel_step ? 1 : std::min(h, smallest_h_);
        bool found = false;
        if (!expanding_square) {
            found = search(w, h, step_x, step_y, width_, height_, placed);
        } else {
            // The search begins in the top left eighth of each side, at least one texel. For an 80
            // x 60 atlas that is 10 x 7.
            int32_t sq_w = std::max(width_ / 8, 1);
            int32_t sq_h = std::max(height_ / 8, 1);
            while (!(sq_h > height_ && sq_w > width_)) {
                const int32_t lim_w = std::min(sq_w, width_);
                const int32_t lim_h = std::min(sq_h, height_);
                if ((found = search(w, h, step_x, step_y, lim_w, lim_h, placed))) {
                    break;
                }
                // Growth starts from the clamped limit and is at most the box's own side. From 10
                // x 7, with smallest sides of 4 and 3 and a larger box, the next area is 14 x 10.
                // The inner maximum keeps the growth from being zero or negative for boxes with
                // positive sides, so the loop ends.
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

    // Slides every box up, then left, in order of rows and then columns.
    void compact() {
        // Compacting moves boxes without changing their number, so the comparison in search would
        // not notice. This value forces a recount.
        counted_boxes_ = SIZE_MAX;
        // Upper boxes must settle first so that those below can slide into the space they free.
        std::sort(boxes_.begin(), boxes_.end(),
                  [](const Box& a, const Box& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        for (size_t i = 0; i < boxes_.size(); ++i) {
            Box& box = boxes_[i];
            // Reads the box through a reference, so each call tests its current trial position
            // against all other boxes, whether or not they have moved yet.
            const auto blocked = [&]() {
                for (size_t j = 0; j < boxes_.size(); ++j) {
                    if (j != i && rects_overlap(boxes_[j], box)) {
                        return true;
                    }
                }
                return false;
            };
            // Moving one texel at a time stops the box at the first obstacle instead of letting it
            // jump across into a gap beyond. After the slide to the left it is not lifted again,
            // even if that opened space above.
            while (box.y > 0) {
                --box.y;
                if (blocked()) {
                    ++box.y;
                    break;
                }
            }
            while (box.x > 0) {
                --box.x;
                if (blocked()) {
                    ++box.x;
                    break;
                }
            }
        }
    }

    std::vector<Box> sorted_boxes() const { return sorted(boxes_); }

    // Gives two box lists a common order so that they can be compared index by index, whatever
    // order each was stored in.
    static std::vector<Box> sorted(std::vector<Box> boxes) {
        std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
            return std::tie(a.y, a.x, a.width, a.height) < std::tie(b.y, b.x, b.width, b.height);
        });
        return boxes;
    }

private:
    bool search(int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t rw, int32_t rh, Box& placed) {
        // The expanding square may search many times before a box is placed, and all those
        // searches can share one table.
        if (counted_boxes_ != boxes_.size()) {
            count_covered_texels();
            counted_boxes_ = boxes_.size();
        }
        // The whole box must lie inside the limits, so a box larger than them makes no pass and
        // the result is false. In that case placed is left untouched.
        for (int32_t y = 0; y + h <= rh; y += sy) {
            for (int32_t x = 0; x + w <= rw; x += sx) {
                if (covered_texels(x, y, w, h) == 0) {
                    placed = Box{x, y, w, h};
                    return true;
                }
            }
        }
        return false;
    }

    // Counts of covered texels above and left of every texel, so that a position is tested against every
    // placed box at once.
    void count_covered_texels() {
        // One extra column and row stay zero, so a box at x = 0 or y = 0 can look up its left and
        // upper edges without a special case.
        const auto stride = static_cast<size_t>(width_) + 1;
        std::vector<int32_t> covered(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
        for (const Box& box : boxes_) {
            for (int32_t y = std::max(box.y, 0); y < std::min(box.y + box.height, height_); ++y) {
                for (int32_t x = std::max(box.x, 0); x < std::min(box.x + box.width, width_); ++x) {
                    ++covered[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
                }
            }
        }
        sums_.assign(stride * (static_cast<size_t>(height_) + 1), 0);
        for (size_t y = 0; y < static_cast<size_t>(height_); ++y) {
            for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
                // The sums above and to the left both contain the area diagonally before this
                // texel, so it is subtracted once.
                sums_[(y + 1) * stride + x + 1] = covered[y * static_cast<size_t>(width_) + x] +
                                                  sums_[y * stride + x + 1] + sums_[(y + 1) * stride + x] -
                                                  sums_[y * stride + x];
            }
        }
    }

    int32_t covered_texels(int32_t x, int32_t y, int32_t w, int32_t h) const {
        const auto stride = static_cast<size_t>(width_) + 1;
        const auto at = [&](int32_t column, int32_t row) {
            return sums_[static_cast<size_t>(row) * stride + static_cast<size_t>(column)];
        };
        // With a 2 x 2 box placed at 0,0, asking about a 2 x 2 box at 1,1 gives 4 - 2 - 2 + 1 = 1:
        // one texel is covered, so the position is taken.
        return at(x + w, y + h) - at(x, y + h) - at(x + w, y) + at(x, y);
    }

    int32_t width_;
    int32_t height_;
    int32_t smallest_w_ = -1;
    int32_t smallest_h_ = -1;
    std::vector<Box> boxes_;
    std::vector<int32_t> sums_;
    // Starting at 0 would match an empty box list, and the first search would then read sums_
    // before it was filled.
    size_t counted_boxes_ = SIZE_MAX;  // the number of boxes when sums_ was counted
};

TEST(PlacementSearch, AgreesWithTestingEveryPosition) {
    // The fixed seed repeats the same sets on every run with a given standard library, but the
    // distribution's results may differ between libraries.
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
                    // Kind 6 pads one texel on both axes, giving w + 2 by h + 2. Kind 7 pads two
                    // texels along u and none along v, giving w + 4 by h.
                    if (kind >= 6) {
                        texture.pad_texels_u = kind - 5;
                        texture.pad_texels_v = 7 - kind;
                    }
                    const int32_t box_w = kind == 0 ? std::max(w, atlas_w) : w + 2 * texture.pad_texels_u;
                    const int32_t box_h = kind == 1 ? std::max(h, atlas_h) : h + 2 * texture.pad_texels_v;
                    Box expected;
                    const bool fits = reference.insert(box_w, box_h, pixel_step, square, expected);
                    // Once the two atlases disagree their contents differ and later comparisons
                    // mean nothing, so the test stops at the first mismatch.
                    ASSERT_EQ(atlas.insert(texture, pixel_step, square), fits) << "round " << round << " texture " << i;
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

// One generated texture: its reference and the box the reference atlas sees for it.
struct Generated {
    TextureRef texture;
    int32_t box_w;
    int32_t box_h;
};

struct Scene {
    const char* what;
    int32_t atlas_w;
    int32_t atlas_h;
    int32_t min_side;
    int32_t max_side;
    int count;
    int full_width_every;  // every n-th texture is as wide as the atlas; 0 for none
};

// Builds a texture together with the box expected for it. The draws from random happen in a fixed
// sequence, and a full width texture skips the draw for its width, so changing any of this changes
// all the textures that follow.
Generated generate(TextureStore& store, std::mt19937& random, const Scene& scene, int i) {
    std::uniform_int_distribution<int32_t> side(scene.min_side, scene.max_side);
    const int32_t w = scene.full_width_every > 0 && i % scene.full_width_every == 0 ? scene.atlas_w : side(random);
    const int32_t h = side(random);
    const int kind = static_cast<int>(random() % 10);
    // The texture is kept narrower than the atlas, so its full width box comes from repeating and
    // not from its own size. In an atlas one texel wide that would leave a width of 0, hence the
    // second condition.
    if (kind == 0 && scene.atlas_w > 1) {
        return Generated{store.ref(std::string("g_x_").append(std::to_string(i)), std::min(w, scene.atlas_w - 1), h),
                         scene.atlas_w, h};
    }
    TextureRef texture = store.ref(std::string("g").append(std::to_string(i)), w, h);
    if (kind == 1) {
        // On a texture already as wide as the atlas the pads make the box too wide: 33 + 2 = 35 in
        // an atlas of 33. Both sides must then refuse it.
        texture.pad_texels_u = 1;
        return Generated{texture, w + 2, h};
    }
    return Generated{texture, w, h};
}

// A failed ASSERT leaves only this function, so callers have to check HasFatalFailure after each
// call to stop the test.
void expect_same_insert(Atlas& atlas, ReferenceAtlas& reference, const Generated& generated, bool pixel_step,
                        bool square, const std::string& where) {
    Box expected;
    const bool fits = reference.insert(generated.box_w, generated.box_h, pixel_step, square, expected);
    ASSERT_EQ(atlas.insert(generated.texture, pixel_step, square), fits) << where;
    if (fits) {
        const Placement& placed = atlas.placements().back();
        ASSERT_EQ(placed.x, expected.x) << where;
        ASSERT_EQ(placed.y, expected.y) << where;
        ASSERT_EQ(placed.width, expected.width) << where;
        ASSERT_EQ(placed.height, expected.height) << where;
    }
}

// Atlases filled until most boxes no longer fit, so that rows run full, boxes fail and smaller ones still
// find the holes left between the others.
TEST(PlacementSearch, AgreesInCrowdedAndNarrowAtlases) {
    // In the first scene sides average 6.5, so 220 boxes ask for roughly 9,300 texels before pads
    // and repeats, while the atlas has 64 * 48 = 3,072.
    const Scene scenes[] = {
        {"crowded", 64, 48, 1, 12, 220, 0},  {"crowded, large boxes", 90, 70, 5, 40, 80, 0},
        {"full rows", 33, 77, 1, 9, 160, 5}, {"one column", 1, 50, 1, 4, 40, 0},
        {"one row", 50, 1, 1, 4, 40, 0},     {"tall", 17, 300, 1, 16, 200, 0},
        {"wide", 300, 17, 1, 16, 200, 0},
    };
    // One generator runs through all scenes and modes, so adding or reordering a scene changes the
    // textures of those after it.
    std::mt19937 random(777);
    for (const Scene& scene : scenes) {
        for (const bool pixel_step : {true, false}) {
            for (const bool square : {false, true}) {
                TextureStore store;
                Atlas atlas(scene.atlas_w, scene.atlas_h);
                ReferenceAtlas reference(scene.atlas_w, scene.atlas_h);
                for (int i = 0; i < scene.count; ++i) {
                    const Generated generated = generate(store, random, scene, i);
                    std::ostringstream where;
                    where << scene.what << (pixel_step ? ", pixel step" : ", small step") << (square ? ", square" : "")
                          << ", texture " << i;
                    expect_same_insert(atlas, reference, generated, pixel_step, square, where.str());
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

std::vector<Box> boxes_of(const Atlas& atlas) {
    std::vector<Box> boxes;
    for (const Placement& placement : atlas.placements()) {
        boxes.push_back(placement.box());
    }
    return ReferenceAtlas::sorted(boxes);
}

// Compacting moves placed boxes; later searches must see them where they went, not where they were placed.
TEST(PlacementSearch, AgreesAfterCompacting) {
    const Scene scene{"compacted", 80, 60, 2, 14, 60, 0};
    std::mt19937 random(4242);
    for (const bool pixel_step : {true, false}) {
        for (const bool square : {false, true}) {
            TextureStore store;
            Atlas atlas(scene.atlas_w, scene.atlas_h);
            ReferenceAtlas reference(scene.atlas_w, scene.atlas_h);
            // The second and third rounds insert into a layout that has already been compacted,
            // which is where outdated positions would show.
            for (int round = 0; round < 3; ++round) {
                for (int i = 0; i < scene.count; ++i) {
                    // The offset of 1000 gives each texture its own name across rounds, as long as
                    // a scene has no more than 1000 textures.
                    const Generated generated = generate(store, random, scene, round * 1000 + i);
                    expect_same_insert(atlas, reference, generated, pixel_step, square,
                                       "round " + std::to_string(round) + ", texture " + std::to_string(i));
                    if (HasFatalFailure()) {
                        return;
                    }
                }
                atlas.compact();
                reference.compact();
                // The loop below indexes both lists by the size of one, so the sizes must match
                // first.
                ASSERT_EQ(boxes_of(atlas).size(), reference.sorted_boxes().size());
                const std::vector<Box> moved = boxes_of(atlas);
                const std::vector<Box> expected = reference.sorted_boxes();
                for (size_t i = 0; i < moved.size(); ++i) {
                    ASSERT_EQ(std::tie(moved[i].x, moved[i].y, moved[i].width, moved[i].height),
                              std::tie(expected[i].x, expected[i].y, expected[i].width, expected[i].height))
                        << "round " << round << " box " << i;
                }
            }
        }
    }
}

// A reset atlas searches as a new one: nothing of the boxes placed before it is left in the way.
TEST(PlacementSearch, ResetForgetsEveryBox) {
    const Scene scene{"reset", 40, 40, 3, 12, 50, 0};
    std::mt19937 random(99);
    for (const bool square : {false, true}) {
        TextureStore store;
        Atlas atlas(scene.atlas_w, scene.atlas_h);
        for (int round = 0; round < 3; ++round) {
            atlas.reset();
            // A new reference has no boxes and no smallest sides, so reset has to clear both in
            // the atlas. The coarse step used below depends on the smallest sides: a width of 3
            // kept from an earlier round could shift later positions.
            ReferenceAtlas reference(scene.atlas_w, scene.atlas_h);
            for (int i = 0; i < scene.count; ++i) {
                const Generated generated = generate(store, random, scene, round * 1000 + i);
                expect_same_insert(atlas, reference, generated, false, square,
                                   "round " + std::to_string(round) + ", texture " + std::to_string(i));
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sheetcook
