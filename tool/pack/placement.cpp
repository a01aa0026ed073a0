#include "tool/pack/placement.h"

namespace sheetcook {

bool rects_overlap(const Box& a, const Box& b) {
    // Far edges in 64 bits: a box at the end of the coordinate range must not wrap around.
    return a.x < int64_t{b.x} + b.width && b.x < int64_t{a.x} + a.width && a.y < int64_t{b.y} + b.height &&
           b.y < int64_t{a.y} + a.height;
}

}  // namespace sheetcook
