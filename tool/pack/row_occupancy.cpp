/*
 * Tracks which columns are covered in each row of an area, so that a free stretch can be found
 * without comparing a box with all others. Adding or removing a box updates the spans of its rows,
 * kept sorted by left edge, and recomputes each row's widest gap, which first_gap uses to turn
 * down a crowded row at once.
 */
#include "tool/pack/row_occupancy.h"

#include <algorithm>
#include <tuple>

namespace sheetcook {
namespace {

bool top_then_left(const Box& a, const Box& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); }

bool same_box(const Box& a, const Box& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

// Members are initialised in declaration order, so width_ and height_ must be declared before the
// two vectors built from them.
RowOccupancy::RowOccupancy(int32_t width, int32_t height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      rows_(static_cast<size_t>(height_)),
      widest_(static_cast<size_t>(height_), width_) {}

void RowOccupancy::add(const Box& box) {
    boxes_.insert(std::upper_bound(boxes_.begin(), boxes_.end(), box, top_then_left), box);
    // Clipped in 64 bits, so that a far edge cannot overflow: x = -2 with width 5 covers columns 0
    // to 2. A box wholly outside is still listed in boxes_ but adds no spans.
    const int64_t left = std::max<int64_t>(box.x, 0);
    const int64_t right = std::min<int64_t>(int64_t{box.x} + box.width, width_);
    const int64_t top = std::max<int64_t>(box.y, 0);
    const int64_t bottom = std::min<int64_t>(int64_t{box.y} + box.height, height_);
    if (left >= right) {
        return;
    }
    const Span span{static_cast<int32_t>(left), static_cast<int32_t>(right)};
    for (int64_t row = top; row < bottom; ++row) {
        std::vector<Span>& spans = rows_[static_cast<size_t>(row)];
        spans.insert(std::upper_bound(spans.begin(), spans.end(), span,
                                      [](const Span& a, const Span& b) { return a.begin < b.begin; }),
                     span);
        update_widest(static_cast<size_t>(row));
    }
}

void RowOccupancy::remove(const Box& box) {
    auto [first, last] = std::equal_range(boxes_.begin(), boxes_.end(), box, top_then_left);
    // Boxes with the same corner are equal to the sort order whatever their size, so the full
    // comparison has to pick the right one.
    const auto found = std::find_if(first, last, [&](const Box& listed) { return same_box(listed, box); });
    if (found == last) {
        return;
    }
    boxes_.erase(found);
    // Must clip exactly as add does, or the search for a span with these ends would miss.
    const int64_t left = std::max<int64_t>(box.x, 0);
    const int64_t right = std::min<int64_t>(int64_t{box.x} + box.width, width_);
    const int64_t top = std::max<int64_t>(box.y, 0);
    const int64_t bottom = std::min<int64_t>(int64_t{box.y} + box.height, height_);
    if (left >= right) {
        return;
    }
    for (int64_t row = top; row < bottom; ++row) {
        std::vector<Span>& spans = rows_[static_cast<size_t>(row)];
        const auto span =
            std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.begin == left && s.end == right; });
        if (span != spans.end()) {
            spans.erase(span);
            update_widest(static_cast<size_t>(row));
        }
    }
}

void RowOccupancy::clear() {
    boxes_.clear();
    for (std::vector<Span>& spans : rows_) {
        spans.clear();
    }
    std::fill(widest_.begin(), widest_.end(), width_);
}

// The row must lie within the height, as it is used unchecked. With 16 columns and spans 0 to 4
// and 6 to 10 (ends excluded), a width of 3 passes over the gap of 2 and returns 10.
int32_t RowOccupancy::first_gap(int32_t row, int32_t width) const {
    const auto index = static_cast<size_t>(row);
    if (widest_[index] < width) {
        return no_gap;
    }
    int32_t covered = 0;
    for (const Span& span : rows_[index]) {
        if (span.begin - covered >= width) {
            return covered;
        }
        covered = std::max(covered, span.end);
    }
    return width_ - covered >= width ? covered : no_gap;
}

void RowOccupancy::update_widest(size_t row) {
    // Spans may overlap when boxes do, so the gap starts where everything to its left ends.
    int32_t covered = 0;
    int32_t widest = 0;
    for (const Span& span : rows_[row]) {
        // Where spans overlap the difference is negative and loses to widest, which starts at 0.
        widest = std::max(widest, span.begin - covered);
        covered = std::max(covered, span.end);
    }
    widest_[row] = std::max(widest, width_ - covered);
}

}  // namespace sheetcook
