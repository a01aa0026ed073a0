// Filling an atlas: the search for a free position and the insertion pass over a whole list.
#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "tool/index/texture_info.h"
#include "tool/pack/atlas.h"
#include "tool/pack/packing_order.h"
#include "tool/text/log_channels.h"

namespace kst {
namespace {

int32_t clamp_to_int32(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

bool uses_pixel_step(InsertionStrategy strategy) {
    return strategy == InsertionStrategy::PIXEL_STEP || strategy == InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE;
}

bool uses_expanding_square(InsertionStrategy strategy) {
    return strategy == InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE ||
           strategy == InsertionStrategy::SMALL_STEP_EXPANDING_SQUARE;
}

// The same step rule with the other square setting.
InsertionStrategy alternative_of(InsertionStrategy strategy) {
    switch (strategy) {
    case InsertionStrategy::PIXEL_STEP:
        return InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE;
    case InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE:
        return InsertionStrategy::PIXEL_STEP;
    case InsertionStrategy::SMALL_STEP:
        return InsertionStrategy::SMALL_STEP_EXPANDING_SQUARE;
    default:
        return InsertionStrategy::SMALL_STEP;
    }
}

}  // namespace

bool Atlas::search(int32_t box_width, int32_t box_height, int32_t step_x, int32_t step_y, int32_t region_width,
                   int32_t region_height, int32_t& found_x, int32_t& found_y) const {
    for (int64_t y = 0; y + box_height <= region_height; y += step_y) {
        for (int64_t x = 0; x + box_width <= region_width;) {
            const Box box{static_cast<int32_t>(x), static_cast<int32_t>(y), box_width, box_height};
            const OverlapTree::Item* blocker = tree_.first_overlap(box);
            if (blocker == nullptr) {
                found_x = box.x;
                found_y = box.y;
                return true;
            }
            // Every position of this row left of the blocker's right edge overlaps the blocker too, so the
            // scan goes on at the first step at or beyond that edge; the position found is the same.
            const int64_t right = int64_t{blocker->box.x} + blocker->box.width;
            x += std::max<int64_t>(1, (right - x + step_x - 1) / step_x) * step_x;
        }
    }
    return false;
}

bool Atlas::insert(const TextureRef& texture, bool pixel_step, bool expanding_square) {
    const TextureInfo& info = *texture.info;
    if (info.file.is_cube) {
        throw std::runtime_error("Unable to insert cube texture in atlas; " + info.file.path);
    }

    Placement placement;
    placement.texture = texture;
    int32_t texture_width = info.file.width;
    int32_t texture_height = info.file.height;
    if (texture.forced_width > 0) {
        texture_width = texture.forced_width;
    }
    if (texture.forced_height > 0) {
        texture_height = texture.forced_height;
    }
    placement.tiled_u = info.tiled_u;
    placement.tiled_v = info.tiled_v;
    if (rotation_swaps_axes(texture.rotation)) {
        std::swap(texture_width, texture_height);
        std::swap(placement.tiled_u, placement.tiled_v);
    }

    // The pads follow the box's axes, not the image's: the rotation does not swap them. Sizes are taken in
    // 64 bits because forced sizes and pads come straight from the set definition.
    int64_t box_width = int64_t{texture_width} + 2 * int64_t{texture.pad_texels_u};
    int64_t box_height = int64_t{texture_height} + 2 * int64_t{texture.pad_texels_v};

    if ((placement.tiled_u && texture.pad_texels_u != 0) || (placement.tiled_v && texture.pad_texels_v != 0)) {
        throw std::runtime_error("Texture " + info.name + " is tiled and has padding texels in the same direction");
    }
    // A step or growth of zero would search for ever.
    if (box_width <= 0 || box_height <= 0) {
        throw std::runtime_error("Texture " + info.name + " has an empty box");
    }

    // A tiled texture spans the whole atlas along its tiled axis.
    if (placement.tiled_u) {
        box_width = std::max<int64_t>(box_width, initial_width_);
    }
    if (placement.tiled_v) {
        box_height = std::max<int64_t>(box_height, initial_height_);
    }

    if (smallest_width_ < 0) {
        smallest_width_ = clamp_to_int32(box_width);
        smallest_height_ = clamp_to_int32(box_height);
    }
    // A box larger than the atlas finds no position anywhere; saying so at once also keeps every coordinate
    // below within 32 bits.
    if (box_width > width_ || box_height > height_) {
        return false;
    }
    placement.width = static_cast<int32_t>(box_width);
    placement.height = static_cast<int32_t>(box_height);

    int32_t step_x = std::min(placement.width, smallest_width_);
    int32_t step_y = std::min(placement.height, smallest_height_);
    if (pixel_step) {
        step_x = 1;
        step_y = 1;
    }

    bool found = false;
    if (!expanding_square) {
        found = search(placement.width, placement.height, step_x, step_y, width_, height_, placement.x, placement.y);
    } else {
        int64_t square_width = std::max(width_ / 8, 1);
        int64_t square_height = std::max(height_ / 8, 1);
        while (!(square_height > height_ && square_width > width_)) {
            const int32_t limit_width = static_cast<int32_t>(std::min<int64_t>(square_width, width_));
            const int32_t limit_height = static_cast<int32_t>(std::min<int64_t>(square_height, height_));
            found = search(placement.width, placement.height, step_x, step_y, limit_width, limit_height, placement.x,
                           placement.y);
            if (found) {
                break;
            }
            square_width = int64_t{limit_width} + std::min(std::max(smallest_width_, 1), placement.width);
            square_height = int64_t{limit_height} + std::min(std::max(smallest_height_, 1), placement.height);
        }
    }
    if (!found) {
        return false;
    }

    placements_.push_back(placement);
    tree_.add(placement);
    smallest_width_ = std::min(smallest_width_, placement.width);
    smallest_height_ = std::min(smallest_height_, placement.height);
    return true;
}

bool Atlas::insert_all(const std::vector<TextureRef>& textures, float min_usage, PackingOrder order,
                       InsertionStrategy strategy, bool allow_alternative) {
    bool alternative_tried = false;
    for (;;) {
        reset();
        std::vector<TextureRef> sorted = textures;
        sort_by_packing_order(sorted, order);
        const bool pixel_step = uses_pixel_step(strategy);
        const bool expanding_square = uses_expanding_square(strategy);

        std::ostream& debug = *debug_log;
        debug << "Performing inserts (" << sorted.size() << ")... ";
        bool passed = true;
        int32_t last_star = -1;
        for (size_t i = 0; i < sorted.size(); ++i) {
            const auto percent =
                static_cast<int32_t>(static_cast<double>(i) / static_cast<double>(sorted.size()) * 100.0);
            if (percent % 10 == 0 && percent != last_star) {
                debug << "*";
                last_star = percent;
            }
            if (!insert(sorted[i], pixel_step, expanding_square)) {
                reset();
                debug << " failure completing inserts";
                passed = false;
                break;
            }
        }
        if (passed && min_usage > 0.0f) {
            const int64_t shrunk = shrunk_area();
            const float ratio =
                shrunk > 0 ? static_cast<float>(static_cast<double>(used_area()) / static_cast<double>(shrunk))
                           : 0.0f;
            if (ratio < min_usage) {
                debug << " failure (did not reach " << min_usage << " usage, only " << ratio << ")";
                passed = false;
            }
        }
        if (passed) {
            debug << " success" << std::endl;
            return true;
        }
        if (alternative_tried || !allow_alternative) {
            reset();
            debug << std::endl;
            return false;
        }
        strategy = alternative_of(strategy);
        debug << ", trying alternative insertion strategy" << std::endl;
        alternative_tried = true;
    }
}

}  // namespace kst
