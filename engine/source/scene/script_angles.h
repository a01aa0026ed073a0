#pragma once

#include "script/libraries/math_values.h"

namespace kst {

// Scripts speak degrees where scene objects store radians: reading multiplies by one float step below
// 180 / pi, writing by the float nearest to pi / 180.
inline constexpr float script_degrees_per_radian = script::radians_to_degrees;
inline constexpr float script_radians_per_degree = 0.017453292f;

}  // namespace kst
