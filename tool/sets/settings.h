#pragma once

#include <cstdint>
#include <string>

#include "tool/image/image_formats.h"

// The enumerated settings of a set definition that steer the packer (the image formats and filters are those of
// the image stage). Each value follows the order of its name list from 0, and the names are the exact
// (case-sensitive) words written in set-definition files.
namespace sheetcook {

// Rotation applied to every texture before a split set is packed (attribute precook_strat).
enum class PrecookStrategy : int32_t {
    NO_PRECOOKING,
    MAJOR_UDIM,
    MAJOR_VDIM,
};

// Order in which an insertion pass tries the textures (attribute packing_order_strat).
enum class PackingOrder : int32_t {
    DESC_DIM,
    DESC_UDIM_ASC_VDIM,
    DESC_VDIM_ASC_UDIM,
    BY_PRECOOK,
};

// How a free place is searched (attribute insertion_strat).
enum class InsertionStrategy : int32_t {
    PIXEL_STEP,
    PIXEL_STEP_EXPANDING_SQUARE,
    SMALL_STEP,
    SMALL_STEP_EXPANDING_SQUARE,
};

// Which texture a split set moves to a later atlas when the rest does not fit (removal_strat0..4).
enum class RemovalStrategyKind : int32_t {
    FURTHEST,
    BIGGEST,
    SMALLEST,
    TILING,
    SMALLEST_FROM_SMALLEST_GROUP,
};

// Name to value. An unknown name throws std::runtime_error
// "No enum element named <name> found when doing <kind> lookup".
PrecookStrategy precook_strategy_from_name(const std::string& name);
PackingOrder packing_order_from_name(const std::string& name);
InsertionStrategy insertion_strategy_from_name(const std::string& name);
RemovalStrategyKind removal_strategy_from_name(const std::string& name);

}  // namespace sheetcook
