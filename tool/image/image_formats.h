#pragma once

#include <cstdint>
#include <string>

// The image formats and mip filters a set may ask for, and the largest image side the generator handles. Each value
// follows the order of its name list from 0, and the names are the exact (case-sensitive) words written in
// set-definition files.
namespace sheetcook {

// The largest width or height of any image the generator reads, resizes to or writes (atlases included).
constexpr int32_t max_image_side = 65536;

// Texel format of the output images (attribute texel_format).
enum class AtlasFormat : int32_t {
    AF_A8R8G8B8,
    AF_DXT1,
    AF_DXT3,
    AF_DXT5,
    AF_BUMP_A8L8,
    AF_BUMP_DXT5,
};

// How the mip levels of a texture are made (attribute mip_filter, on sets and textures).
enum class MipFilter : int32_t {
    KEEP,
    NEAREST_NEIGHBOUR,
    BOX,
    BOX_GAMMA,
    BILINEAR,
    BSPLINE,
    BICUBIC,
    CATMULLROM,
    CATMULLROM_SHARPEN,
    CATMULLROM_PRESHARPEN,
    CATMULLROM_PRESHARPEN_HARD,
    KAISER_GAMMA,
    KAISER_GAMMA_CRISP,
};

// File format of the output images (attribute file_format).
enum class TextureFileFormat : int32_t {
    DDS,
    TGA,
    PNG,
    BMP,
};

// Name to value. An unknown name throws std::runtime_error
// "No enum element named <name> found when doing <kind> lookup".
AtlasFormat atlas_format_from_name(const std::string& name);
MipFilter mip_filter_from_name(const std::string& name);
// Upper-cases the name first ("png" is PNG); the error names the upper-cased text.
TextureFileFormat file_format_from_name(const std::string& name);

// The name of a mip filter; a value outside the table throws std::runtime_error
// "No enum element found when doing mip filter lookup".
std::string mip_filter_name(MipFilter filter);

// Lower-case extension without the dot ("dds", "tga", "png", "bmp"); empty for a value outside the table.
std::string file_format_extension(TextureFileFormat format);

}  // namespace sheetcook
