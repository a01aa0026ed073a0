#include "tool/sets/settings.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "tool/text/text_util.h"

namespace kst {
namespace {

constexpr std::array<std::string_view, 6> kAtlasFormatNames = {
    "AF_A8R8G8B8", "AF_DXT1", "AF_DXT3", "AF_DXT5", "AF_BUMP_A8L8", "AF_BUMP_DXT5",
};

constexpr std::array<std::string_view, 13> kMipFilterNames = {
    "KEEP",
    "NEAREST_NEIGHBOUR",
    "BOX",
    "BOX_GAMMA",
    "BILINEAR",
    "BSPLINE",
    "BICUBIC",
    "CATMULLROM",
    "CATMULLROM_SHARPEN",
    "CATMULLROM_PRESHARPEN",
    "CATMULLROM_PRESHARPEN_HARD",
    "KAISER_GAMMA",
    "KAISER_GAMMA_CRISP",
};

constexpr std::array<std::string_view, 4> kFileFormatNames = {"DDS", "TGA", "PNG", "BMP"};
constexpr std::array<std::string_view, 4> kFileFormatExtensions = {"dds", "tga", "png", "bmp"};

constexpr std::array<std::string_view, 3> kPrecookNames = {"NO_PRECOOKING", "MAJOR_UDIM", "MAJOR_VDIM"};

constexpr std::array<std::string_view, 4> kPackingOrderNames = {
    "DESC_DIM", "DESC_UDIM_ASC_VDIM", "DESC_VDIM_ASC_UDIM", "BY_PRECOOK",
};

constexpr std::array<std::string_view, 4> kInsertionNames = {
    "PIXEL_STEP", "PIXEL_STEP_EXPANDING_SQUARE", "SMALL_STEP", "SMALL_STEP_EXPANDING_SQUARE",
};

constexpr std::array<std::string_view, 5> kRemovalNames = {
    "FURTHEST", "BIGGEST", "SMALLEST", "TILING", "SMALLEST_FROM_SMALLEST_GROUP",
};

// Exact lookup; the position in the table is the value.
template <typename Enum, size_t N>
Enum lookup(const std::array<std::string_view, N>& names, const std::string& name, const char* kind) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            return static_cast<Enum>(i);
        }
    }
    throw std::runtime_error("No enum element named " + name + " found when doing " + kind + " lookup");
}

}  // namespace

AtlasFormat atlas_format_from_name(const std::string& name) {
    return lookup<AtlasFormat>(kAtlasFormatNames, name, "atlas format");
}

MipFilter mip_filter_from_name(const std::string& name) {
    return lookup<MipFilter>(kMipFilterNames, name, "mip filter");
}

TextureFileFormat file_format_from_name(const std::string& name) {
    return lookup<TextureFileFormat>(kFileFormatNames, make_upper(name), "texture file format");
}

PrecookStrategy precook_strategy_from_name(const std::string& name) {
    return lookup<PrecookStrategy>(kPrecookNames, name, "precook strategy");
}

PackingOrder packing_order_from_name(const std::string& name) {
    return lookup<PackingOrder>(kPackingOrderNames, name, "packing order strategy");
}

InsertionStrategy insertion_strategy_from_name(const std::string& name) {
    return lookup<InsertionStrategy>(kInsertionNames, name, "insertion strategy");
}

RemovalStrategyKind removal_strategy_from_name(const std::string& name) {
    return lookup<RemovalStrategyKind>(kRemovalNames, name, "removal strategy");
}

std::string mip_filter_name(MipFilter filter) {
    const auto index = static_cast<int32_t>(filter);
    if (index < 0 || index >= static_cast<int32_t>(kMipFilterNames.size())) {
        throw std::runtime_error("No enum element found when doing mip filter lookup");
    }
    return std::string(kMipFilterNames[static_cast<size_t>(index)]);
}

std::string file_format_extension(TextureFileFormat format) {
    const auto index = static_cast<int32_t>(format);
    if (index < 0 || index >= static_cast<int32_t>(kFileFormatExtensions.size())) {
        return std::string();
    }
    return std::string(kFileFormatExtensions[static_cast<size_t>(index)]);
}

}  // namespace kst
