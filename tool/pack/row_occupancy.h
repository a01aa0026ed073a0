#pragma once

#include <cstdint>
#include <vector>

#include "tool/pack/placement.h"

namespace sheetcook {

// The placed boxes of an atlas seen row by row: the boxes ordered by their top rows, and for every row the
// widest run of columns no box covers. A box needs that many free columns in each of its rows, so the search
// passes over every band of rows in which some row is too narrow without looking at the boxes there.
class RowOccupancy {
public:
    RowOccupancy(int32_t width, int32_t height);

    // Boxes are clipped to the atlas rectangle; a box outside it is only listed.
    void add(const Box& box);
    // Takes out one box equal to this one; an absent box changes nothing.
    void remove(const Box& box);
    void clear();

    // Every listed box, by top row, then by left column.
    const std::vector<Box>& boxes_by_top() const { return boxes_; }
    // The widest run of uncovered columns in a row of the atlas rectangle.
    int32_t widest_gap(int32_t row) const { return widest_[static_cast<size_t>(row)]; }
    // The first column of the leftmost run of at least width uncovered columns in the row; no_gap when the
    // row has none.
    int32_t first_gap(int32_t row, int32_t width) const;

    static constexpr int32_t no_gap = 0x40000000;  // beyond every atlas, with room to add a width

private:
    struct Span {
        int32_t begin;
        int32_t end;
    };

    void update_widest(size_t row);

    int32_t width_;
    int32_t height_;
    std::vector<Box> boxes_;
    std::vector<std::vector<Span>> rows_;  // covered columns of each row, by first column
    std::vector<int32_t> widest_;
};

}  // namespace sheetcook
