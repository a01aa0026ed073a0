/*
 * Turns the words of a set definition into the packer's enumerated settings. Each function passes
 * its own table, and the label used in the error text, to one shared lookup.
 */
#include "tool/sets/settings.h"

#include <array>
#include <string_view>

#include "tool/text/text_util.h"

namespace sheetcook {
namespace {

// Tables and enums are matched by position alone: MAJOR_VDIM at index 2 becomes value 2, so
// swapping two words still compiles but selects the other strategy.
constexpr std::array<std::string_view, 3> precook_strategy_names = {"NO_PRECOOKING", "MAJOR_UDIM", "MAJOR_VDIM"};

constexpr std::array<std::string_view, 4> packing_order_names = {
    "DESC_DIM",
    "DESC_UDIM_ASC_VDIM",
    "DESC_VDIM_ASC_UDIM",
    "BY_PRECOOK",
};

constexpr std::array<std::string_view, 4> insertion_strategy_names = {
    "PIXEL_STEP",
    "PIXEL_STEP_EXPANDING_SQUARE",
    "SMALL_STEP",
    "SMALL_STEP_EXPANDING_SQUARE",
};

// A word left out while the size stays 5 still compiles and leaves an empty entry at the end.
constexpr std::array<std::string_view, 5> removal_strategy_names = {
    "FURTHEST", "BIGGEST", "SMALLEST", "TILING", "SMALLEST_FROM_SMALLEST_GROUP",
};

}  // namespace

PrecookStrategy precook_strategy_from_name(const std::string& name) {
    return enum_from_name<PrecookStrategy>(precook_strategy_names, name, "precook strategy");
}

PackingOrder packing_order_from_name(const std::string& name) {
    return enum_from_name<PackingOrder>(packing_order_names, name, "packing order strategy");
}

InsertionStrategy insertion_strategy_from_name(const std::string& name) {
    return enum_from_name<InsertionStrategy>(insertion_strategy_names, name, "insertion strategy");
}

RemovalStrategyKind removal_strategy_from_name(const std::string& name) {
    return enum_from_name<RemovalStrategyKind>(removal_strategy_names, name, "removal strategy");
}

}  // namespace sheetcook
