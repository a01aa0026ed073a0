// Filling an atlas: the search for a free position and the insertion pass over a whole list.
#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "tool/index/texture_info.h"
#include "tool/log/log_channels.h"
#include "tool/pack/atlas.h"
#include "tool/pack/packing_order.h"
#include "tool/sets/set_checks.h"

namespace sheetcook {
namespace {

int32_t clamp_to_int32(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// The first multiple of the step at or above the value (value >= 0, step >= 1).
int64_t round_up_to_step(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// The first step at or after the column, in a grid of width step (column >= 0, step >= 1). Every coordinate
// lies within the atlas, so the rounding divides in 32 bits.
int64_t round_up_column(int64_t column, int32_t step) {
    if (step == 1) {
        return column;
    }
    const auto divisor = static_cast<uint32_t>(step);
    return int64_t{(static_cast<uint32_t>(column) + divisor - 1) / divisor} * divisor;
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
        case InsertionStrategy::PIXEL_STEP: return InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE;
        case InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE: return InsertionStrategy::PIXEL_STEP;
        case InsertionStrategy::SMALL_STEP: return InsertionStrategy::SMALL_STEP_EXPANDING_SQUARE;
        default: return InsertionStrategy::SMALL_STEP;
    }
}

}  // namespace

int64_t Atlas::skip_narrow_rows(int64_t y, int32_t box_width, int32_t box_height, int32_t step_y, const Box& region) {
    // Over the whole width a row has room exactly when its widest run is wide enough; a narrower region
    // needs a run that ends inside it.
    const bool whole_width = region.width >= initial_width_;
    const auto has_room = [&](int64_t row) {
        const auto index = static_cast<int32_t>(row);
        return occupancy_.widest_gap(index) >= box_width &&
               (whole_width || first_room(index, box_width) + box_width <= region.width);
    };
    int64_t roomy_until = y;  // rows from y up to here are known to have room
    while (y + box_height <= region.height) {
        int64_t row = std::max(y, roomy_until);
        while (row < y + box_height && has_room(row)) {
            ++row;
        }
        if (row == y + box_height) {
            return y;
        }
        // No band that holds this row has room: the next band starts below it.
        y = round_up_to_step(row + 1, step_y);
        roomy_until = y;
    }
    return y;
}

int64_t Atlas::first_room(int32_t row, int32_t box_width) {
    const auto index = static_cast<size_t>(row);
    if (room_stamps_[index] != search_stamp_) {
        room_stamps_[index] = search_stamp_;
        room_starts_[index] = occupancy_.first_gap(row, box_width);
    }
    return room_starts_[index];
}

int64_t Atlas::first_free_column(int32_t box_width, int32_t step_x, int64_t region_width) const {
    // Each box blocks the columns box.x - box_width + 1 .. box.x + box.width - 1; in order of their left
    // edges, the first step outside every blocked span is the band's first free position.
    int64_t x = 0;
    for (const Box& box : active_) {
        if (int64_t{box.x} - box_width + 1 > x || x + box_width > region_width) {
            break;
        }
        const int64_t right = int64_t{box.x} + box.width;
        if (right > x) {
            x = round_up_column(right, step_x);
        }
    }
    return x;
}

template <typename Visit>
void Atlas::sweep_free_rows(int32_t box_width, int32_t box_height, int32_t step_x, int32_t step_y, const Box& region,
                            Visit&& visit) {
    const std::vector<Box>& boxes = occupancy_.boxes_by_top();
    const auto by_left = [](const Box& a, const Box& b) { return a.x < b.x; };
    // The boxes that reach into the band of rows y .. y + box_height - 1, by left edge.
    active_.clear();
    size_t next_box = 0;
    for (int64_t y = skip_narrow_rows(0, box_width, box_height, step_y, region); y + box_height <= region.height;) {
        int64_t next_leave = std::numeric_limits<int64_t>::max();
        size_t kept = 0;
        // A box that starts right of the region blocks no position inside it; the region only narrows.
        for (const Box& box : active_) {
            const int64_t below = int64_t{box.y} + box.height;
            if (below > y && box.x < region.width) {
                active_[kept++] = box;
                next_leave = std::min(next_leave, below);
            }
        }
        active_.resize(kept);
        // Boxes that entered and left again in rows passed over are never taken in.
        entering_.clear();
        while (next_box < boxes.size() && boxes[next_box].y < y + box_height) {
            const Box& entering = boxes[next_box++];
            const int64_t below = int64_t{entering.y} + entering.height;
            if (below > y && entering.x < region.width) {
                entering_.push_back(entering);
                next_leave = std::min(next_leave, below);
            }
        }
        if (!entering_.empty()) {
            std::sort(entering_.begin(), entering_.end(), by_left);
            merged_.resize(active_.size() + entering_.size());
            std::merge(active_.begin(), active_.end(), entering_.begin(), entering_.end(), merged_.begin(), by_left);
            active_.swap(merged_);
        }

        const int64_t x = first_free_column(box_width, step_x, region.width);
        const bool fits = x + box_width <= region.width;
        if (fits && visit(y, x)) {
            return;
        }

        // The first free position stays the same until a box leaves the rows or, where a position was free,
        // a box enters them; a blocked run stays blocked until a box leaves.
        int64_t next_change = next_leave;
        if (fits && next_box < boxes.size()) {
            next_change = std::min(next_change, int64_t{boxes[next_box].y} - box_height + 1);
        }
        if (next_change == std::numeric_limits<int64_t>::max()) {
            return;
        }
        y = skip_narrow_rows(round_up_to_step(next_change, step_y), box_width, box_height, step_y, region);
    }
}

bool Atlas::search(int32_t box_width, int32_t box_height, int32_t step_x, int32_t step_y, int32_t& found_x,
                   int32_t& found_y) {
    // Rows first, and in each row from the left: the first run of rows with a free position holds it.
    bool found = false;
    sweep_free_rows(box_width, box_height, step_x, step_y, Box{0, 0, width_, height_}, [&](int64_t y, int64_t x) {
        found_x = static_cast<int32_t>(x);
        found_y = static_cast<int32_t>(y);
        found = true;
        return true;
    });
    return found;
}

bool Atlas::search_expanding_square(int32_t box_width, int32_t box_height, int32_t step_x, int32_t step_y,
                                    int32_t& found_x, int32_t& found_y) {
    // The squares grow by fixed amounts, so the whole sequence of search regions is known in advance. Each
    // region is searched rows first from the origin; a position found there is the first free position of
    // the atlas row by row whose box ends inside the region. So the answer lies in the first region that
    // holds any free position, at the first row (and that row's first free column) that fits it.
    squares_.clear();
    int64_t square_width = std::max(width_ / 8, 1);
    int64_t square_height = std::max(height_ / 8, 1);
    const int32_t growth_x = std::min(std::max(smallest_width_, 1), box_width);
    const int32_t growth_y = std::min(std::max(smallest_height_, 1), box_height);
    while (!(square_height > height_ && square_width > width_)) {
        const Box square{0, 0, static_cast<int32_t>(std::min<int64_t>(square_width, width_)),
                         static_cast<int32_t>(std::min<int64_t>(square_height, height_))};
        squares_.push_back(square);
        square_width = int64_t{square.width} + growth_x;
        square_height = int64_t{square.height} + growth_y;
    }
    if (squares_.empty()) {
        return false;
    }

    // Only a position inside a smaller square than the best found so far can improve on it, so the region
    // the sweep looks in shrinks to the square before the best one.
    size_t best = squares_.size();
    Box region = squares_.back();
    sweep_free_rows(box_width, box_height, step_x, step_y, region, [&](int64_t y, int64_t x) {
        // Both sides of the squares only grow: the first square that holds the box at (x, y).
        const auto tall_enough = std::partition_point(
            squares_.begin(), squares_.end(), [&](const Box& square) { return square.height < y + box_height; });
        const auto wide_enough = std::partition_point(squares_.begin(), squares_.end(),
                                                      [&](const Box& square) { return square.width < x + box_width; });
        best = static_cast<size_t>(std::max(tall_enough, wide_enough) - squares_.begin());
        found_x = static_cast<int32_t>(x);
        found_y = static_cast<int32_t>(y);
        if (best == 0) {
            return true;
        }
        region = squares_[best - 1];
        return false;
    });
    return best < squares_.size();
}

bool Atlas::insert(const TextureRef& texture, bool pixel_step, bool expanding_square) {
    const TextureInfo& info = *texture.info;
    if (info.file.is_cube) {
        throw cube_in_atlas_error(info.file.path);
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

    // The rows' first runs of free columns are worked out for this box's width as the search needs them.
    if (++search_stamp_ == 0) {
        std::fill(room_stamps_.begin(), room_stamps_.end(), 0);
        search_stamp_ = 1;
    }
    const bool found =
        expanding_square
            ? search_expanding_square(placement.width, placement.height, step_x, step_y, placement.x, placement.y)
            : search(placement.width, placement.height, step_x, step_y, placement.x, placement.y);
    if (!found) {
        return false;
    }

    placements_.push_back(placement);
    tree_.add(placement);
    occupancy_.add(placement.box());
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
                shrunk > 0 ? static_cast<float>(static_cast<double>(used_area()) / static_cast<double>(shrunk)) : 0.0f;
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

}  // namespace sheetcook
