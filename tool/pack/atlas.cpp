/*
 * Keeps the books of an atlas and tightens it once it is filled. The placements are the master
 * list; the tree and the row occupancy hold the same boxes for searching. Compacting updates all
 * three, whereas adjusting the tiling and shrinking rewrite only the placements and the extent, so
 * a reset has to come before the next filling. A trial shrink runs those two steps and then puts
 * the extent and the tiled spans back.
 */
#include "tool/pack/atlas.h"

#include <algorithm>

namespace sheetcook {

// The room arrays have one entry per row. A negative height is raised to 0 first, since as a
// size_t it would become a huge count.
Atlas::Atlas(int32_t width, int32_t height)
    : width_(width),
      height_(height),
      initial_width_(width),
      initial_height_(height),
      tree_(width, height),
      occupancy_(width, height),
      room_starts_(static_cast<size_t>(std::max(height, 0))),
      room_stamps_(static_cast<size_t>(std::max(height, 0))) {}

int64_t Atlas::area() const { return int64_t{width_} * height_; }

int64_t Atlas::used_area() const {
    int64_t total = 0;
    for (const Placement& placement : placements_) {
        const Footprint size = footprint(placement.texture);
        // Footprints are already swapped for rotation, pads are not: a 64x32 texture turned by 90
        // degrees with pads of 2 counts (32 + 4) * (64 + 4) = 2448.
        total += (int64_t{size.width} + 2 * int64_t{placement.texture.pad_texels_u}) *
                 (int64_t{size.height} + 2 * int64_t{placement.texture.pad_texels_v});
    }
    return total;
}

int64_t Atlas::placed_box_area() const {
    int64_t total = 0;
    for (const Placement& placement : placements_) {
        total += int64_t{placement.width} * placement.height;
    }
    return total;
}

const Placement* Atlas::first_overlapping_placement(const Box& box) const {
    for (const Placement& placement : placements_) {
        if (rects_overlap(placement.box(), box)) {
            return &placement;
        }
    }
    return nullptr;
}

void Atlas::reset() {
    width_ = initial_width_;
    height_ = initial_height_;
    placements_.clear();
    tree_.clear();
    occupancy_.clear();
    // The -1 makes the next insert seed both minimums, and with them its step sizes, from its own
    // box.
    smallest_width_ = -1;
    smallest_height_ = -1;
}

void Atlas::adjust_tiling() {
    int32_t right_untiled = 0;
    int32_t right_tiled = 0;
    int32_t bottom_untiled = 0;
    int32_t bottom_tiled = 0;
    for (const Placement& placement : placements_) {
        // A tiled axis has no pads, so the texture's own size measures it.
        const Footprint size = footprint(placement.texture);
        if (placement.tiled_u) {
            // The box of a tiled texture spans the whole atlas and would always report full use.
            right_tiled = std::max(right_tiled, placement.x + size.width);
        } else {
            right_untiled = std::max(right_untiled, placement.x + placement.width);
        }
        if (placement.tiled_v) {
            bottom_tiled = std::max(bottom_tiled, placement.y + size.height);
        } else {
            bottom_untiled = std::max(bottom_untiled, placement.y + placement.height);
        }
    }
    const int32_t used_width = std::max(right_untiled, right_tiled);
    const int32_t used_height = std::max(bottom_untiled, bottom_tiled);
    for (Placement& placement : placements_) {
        if (placement.tiled_u) {
            // With untiled boxes ending at 300 and a tiled texture 256 wide, the tiled box becomes
            // 300 wide.
            placement.width = used_width;
        } else if (placement.tiled_v) {
            placement.height = used_height;
        }
    }
}

// Needs adjust_tiling first: a tiled box that still spans the full extent would block every
// halving of that axis.
void Atlas::shrink() {
    for (;;) {
        const int32_t half = width_ >> 1;
        if (half <= 1) {
            break;
        }
        // With a width of 1024 and the rightmost edge at 300, 512 fits and 256 does not, so the
        // width ends at 512.
        const bool fits = std::none_of(placements_.begin(), placements_.end(),
                                       [half](const Placement& p) { return int64_t{p.x} + p.width > half; });
        if (!fits) {
            break;
        }
        width_ = half;
    }
    for (;;) {
        const int32_t half = height_ >> 1;
        if (half <= 1) {
            break;
        }
        const bool fits = std::none_of(placements_.begin(), placements_.end(),
                                       [half](const Placement& p) { return int64_t{p.y} + p.height > half; });
        if (!fits) {
            break;
        }
        height_ = half;
    }
    for (Placement& placement : placements_) {
        if (placement.tiled_u) {
            placement.width = width_;
        } else if (placement.tiled_v) {
            placement.height = height_;
        }
    }
}

int64_t Atlas::shrunk_area() {
    const int32_t saved_width = width_;
    const int32_t saved_height = height_;
    adjust_tiling();
    shrink();
    const int64_t result = area();
    width_ = saved_width;
    height_ = saved_height;
    // Inserted tiled boxes span the extent, so this brings them back in line with their entries in
    // the tree, which are removed by exact box.
    for (Placement& placement : placements_) {
        if (placement.tiled_u) {
            placement.width = width_;
        } else if (placement.tiled_v) {
            placement.height = height_;
        }
    }
    return result;
}

void Atlas::compact() {
    // Boxes nearer the top settle first, so later ones slide against final positions.
    std::sort(placements_.begin(), placements_.end(),
              [](const Placement& a, const Placement& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    for (Placement& placement : placements_) {
        // Taken out before it moves, because removal looks for the old box and the placement would
        // otherwise collide with itself.
        tree_.remove(placement);
        occupancy_.remove(placement.box());
        while (placement.y > 0) {
            --placement.y;
            // Moves one texel at a time and steps back on a hit: below a box filling rows 0 to 2,
            // a box at y 5 stops at 3.
            if (tree_.find_overlap(placement.box())) {
                ++placement.y;
                break;
            }
        }
        while (placement.x > 0) {
            --placement.x;
            if (tree_.find_overlap(placement.box())) {
                ++placement.x;
                break;
            }
        }
        tree_.add(placement);
        occupancy_.add(placement.box());
    }
}

}  // namespace sheetcook
