/*
 * Defines the shared zero vector and length, the square root of length_squared().
 */
#include "core/vector_math.h"

#include <cmath>

namespace kst {

const Vector3& Vector3::zero() {
    static constexpr Vector3 origin{0.0f, 0.0f, 0.0f};
    return origin;
}

float Vector3::length() const { return std::sqrt(length_squared()); }

}  // namespace kst
