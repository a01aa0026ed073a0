#pragma once

#include <cstdint>
#include <vector>

#include "tool/pack/footprint.h"
#include "tool/pack/overlap_tree.h"
#include "tool/pack/placement.h"
#include "tool/pack/row_occupancy.h"
#include "tool/sets/settings.h"

namespace sheetcook {

// The atlas under construction: its placements in insertion order, its current and initial extent, and the
// index of the placements. Filled by insert or insert_all, baked, then reset and filled again.
class Atlas {
public:
    Atlas(int32_t width, int32_t height);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t initial_width() const { return initial_width_; }
    int32_t initial_height() const { return initial_height_; }
    // Smallest box width and height placed so far, each on its own; -1 while nothing is placed.
    int32_t smallest_width() const { return smallest_width_; }
    int32_t smallest_height() const { return smallest_height_; }

    const std::vector<Placement>& placements() const { return placements_; }
    // Baking rewrites the placed boxes; a reset undoes it.
    std::vector<Placement>& placements() { return placements_; }
    const OverlapTree& tree() const { return tree_; }

    // Current width times height.
    int64_t area() const;
    // Sum of the footprints with their pads; a tiled texture counts with its own size, not its widened box.
    int64_t used_area() const;
    // Sum of the placed boxes' areas.
    int64_t placed_box_area() const;
    // The first placement, in insertion order, whose box overlaps the box; null when there is none.
    const Placement* first_overlapping_placement(const Box& box) const;

    // Back to the state of a newly constructed atlas.
    void reset();
    // Fits the tiled boxes to the extent actually used.
    void adjust_tiling();
    // Halves each axis of the extent while every box still fits; tiled boxes then span the new extent.
    void shrink();
    // The area the atlas would have after adjust_tiling and shrink. The extent is kept, and every tiled box is
    // set to span it again on its tiled axis.
    int64_t shrunk_area();
    // Slides every placement up, then left, as far as it goes; reorders the placements by y, then x.
    void compact();

    // Puts one texture at the first free position; false when there is none. Throws std::runtime_error for a
    // cube texture, for a texture tiled and padded on the same axis, and for a texture with an empty box.
    bool insert(const TextureRef& texture, bool pixel_step, bool expanding_square);
    // One insertion pass over a sorted copy of the list into the emptied atlas, with the usage check and at
    // most one retry with the alternative strategy. On false the atlas is empty.
    bool insert_all(const std::vector<TextureRef>& textures, float min_usage, PackingOrder order,
                    InsertionStrategy strategy, bool allow_alternative);

private:
    // Walks the rows of the step grid from the top, one run of rows with the same first free column at a
    // time, and calls visit(y, x) for each run in which a box fits the region (from the origin; visit may
    // narrow it); stops when visit returns true. Runs that hold a row without enough free columns for the
    // box are passed over unseen.
    template <typename Visit>
    void sweep_free_rows(int32_t box_width, int32_t box_height, int32_t step_x, int32_t step_y, const Box& region,
                         Visit&& visit);
    // The first step of the band (the rows the boxes in active_ reach into) that no box blocks; any step at
    // which the box would end past the region width when there is none inside it.
    int64_t first_free_column(int32_t box_width, int32_t step_x, int64_t region_width) const;
    // The first row on the step grid, at or after y, whose band of box_height rows has, in every row, a run
    // of free columns for the box that ends inside the region; a row past the region's last band when there
    // is none.
    int64_t skip_narrow_rows(int64_t y, int32_t box_width, int32_t box_height, int32_t step_y, const Box& region);
    // RowOccupancy::first_gap of the row for the box being placed, remembered for the rest of its search.
    int64_t first_room(int32_t row, int32_t box_width);
    // The first free position, rows first and from the left in each row.
    bool search(int32_t box_width, int32_t box_height, int32_t step_x, int32_t step_y, int32_t& found_x,
                int32_t& found_y);
    // The first free position within a square region that grows from an eighth of the atlas.
    bool search_expanding_square(int32_t box_width, int32_t box_height, int32_t step_x, int32_t step_y,
                                 int32_t& found_x, int32_t& found_y);

    std::vector<Placement> placements_;
    int32_t width_;
    int32_t height_;
    int32_t initial_width_;
    int32_t initial_height_;
    int32_t smallest_width_ = -1;
    int32_t smallest_height_ = -1;
    OverlapTree tree_;
    // The same boxes as the tree, arranged for the row-by-row search.
    RowOccupancy occupancy_;
    // Scratch space of the search, kept between calls.
    std::vector<Box> active_;    // boxes in the band, by left edge
    std::vector<Box> entering_;  // boxes that enter the band, by left edge
    std::vector<Box> merged_;
    std::vector<int32_t> room_starts_;  // first_room of each row, valid where the stamp is the search's
    std::vector<uint32_t> room_stamps_;
    uint32_t search_stamp_ = 0;
    std::vector<Box> squares_;
};

}  // namespace sheetcook
