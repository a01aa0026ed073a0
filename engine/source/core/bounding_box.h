#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/vector_math.h"

namespace kst {

// An axis-aligned box, stored raw as six floats: the maxima x, y, z first, then the minima. A box is empty
// when any minimum exceeds its maximum; the default box is the empty box with maxima -1 and minima 1.
struct BoundingBox {
    float max_x = -1.0f;
    float max_y = -1.0f;
    float max_z = -1.0f;
    float min_x = 1.0f;
    float min_y = 1.0f;
    float min_z = 1.0f;

    constexpr BoundingBox() = default;
    BoundingBox(const BoundingBox&) = default;
    BoundingBox& operator=(const BoundingBox&) = default;

    // Back to the empty default.
    void reset() { *this = BoundingBox{}; }
    bool is_empty() const { return min_x > max_x || min_y > max_y || min_z > max_z; }

    // Grows the box to hold the point; an empty box becomes the point itself.
    void extend(const Vector3& point);

    // Bit 0 of the index picks the minimum x (set) or the maximum x (clear), bit 1 the y, bit 2 the z.
    Vector3 corner(int32_t index) const;
    Vector3 center() const;
    // The box spanned by corner(index) and the centre.
    BoundingBox octant(int32_t index) const;

    Vector3 minimum() const { return {min_x, min_y, min_z}; }
    Vector3 maximum() const { return {max_x, max_y, max_z}; }

    friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

static_assert(sizeof(BoundingBox) == 24 && std::is_trivially_copyable_v<BoundingBox>);
static_assert(offsetof(BoundingBox, max_x) == 0 && offsetof(BoundingBox, min_x) == 12);

}  // namespace kst
