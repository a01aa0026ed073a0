/*
 * Grows boxes point by point and derives corners, centre and octants from the six bounds.
 */
#include "core/bounding_box.h"

#include <algorithm>

namespace kst {

void BoundingBox::extend(const Vector3& p) {
    // An empty box's bounds must not enter the min and max below: adding x = 5 to the default box
    // would leave min_x at 1.
    if (is_empty()) {
        max_x = min_x = p.x;
        max_y = min_y = p.y;
        max_z = min_z = p.z;
        return;
    }
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    min_z = std::min(min_z, p.z);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
    max_z = std::max(max_z, p.z);
}

Vector3 BoundingBox::corner(int32_t index) const {
    return {(index & 1) != 0 ? min_x : max_x, (index & 2) != 0 ? min_y : max_y, (index & 4) != 0 ? min_z : max_z};
}

Vector3 BoundingBox::center() const { return {(max_x + min_x) / 2.0f, (max_y + min_y) / 2.0f, (max_z + min_z) / 2.0f}; }

// Going through extend sorts the bounds, whichever corner the index picks.
BoundingBox BoundingBox::octant(int32_t index) const {
    BoundingBox part;
    part.extend(corner(index));
    part.extend(center());
    return part;
}

}  // namespace kst
