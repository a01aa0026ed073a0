/*
 * Maps the image settings' enum values to and from text by position, a value being the index of
 * its word in a table. Lookups by name go through enum_from_name, while the reverse lookups check
 * the range and index a table themselves. Reordering a table without its enum silently changes
 * what a word means.
 */
#include "tool/image/image_formats.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "tool/text/text_util.h"

namespace sheetcook {
namespace {

constexpr std::array<std::string_view, 6> atlas_format_names = {
    "AF_A8R8G8B8", "AF_DXT1", "AF_DXT3", "AF_DXT5", "AF_BUMP_A8L8", "AF_BUMP_DXT5",
};

constexpr std::array<std::string_view, 13> mip_filter_names = {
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

constexpr std::array<std::string_view, 4> file_format_names = {"DDS", "TGA", "PNG", "BMP"};
// Parallel to file_format_names: index 2 is "PNG" there and "png" here, so both change together.
constexpr std::array<std::string_view, 4> file_format_extensions = {"dds", "tga", "png", "bmp"};

}  // namespace

AtlasFormat atlas_format_from_name(const std::string& name) {
    return enum_from_name<AtlasFormat>(atlas_format_names, name, "atlas format");
}

MipFilter mip_filter_from_name(const std::string& name) {
    return enum_from_name<MipFilter>(mip_filter_names, name, "mip filter");
}

TextureFileFormat file_format_from_name(const std::string& name) {
    return enum_from_name<TextureFileFormat>(file_format_names, make_upper(name), "texture file format");
}

std::string mip_filter_name(MipFilter filter) {
    const auto index = static_cast<int32_t>(filter);
    // The index is signed so that a negative enum value is caught here, before the cast to size_t
    // would make it huge.
    if (index < 0 || index >= static_cast<int32_t>(mip_filter_names.size())) {
        throw std::runtime_error("No enum element found when doing mip filter lookup");
    }
    return std::string(mip_filter_names[static_cast<size_t>(index)]);
}

std::string file_format_extension(TextureFileFormat format) {
    const auto index = static_cast<int32_t>(format);
    if (index < 0 || index >= static_cast<int32_t>(file_format_extensions.size())) {
        return std::string();
    }
    return std::string(file_format_extensions[static_cast<size_t>(index)]);
}

}  // namespace sheetcook
