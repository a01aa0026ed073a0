#pragma once

#include <cstdint>
#include <string>

// The enumerated settings of a set definition. Each value follows the order of its name list from 0, and the
// names are the exact (case-sensitive) words written in set-definition files.
namespace kst {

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
AtlasFormat atlas_format_from_name(const std::string& name);
MipFilter mip_filter_from_name(const std::string& name);
// Upper-cases the name first ("png" is PNG); the error names the upper-cased text.
TextureFileFormat file_format_from_name(const std::string& name);
PrecookStrategy precook_strategy_from_name(const std::string& name);
PackingOrder packing_order_from_name(const std::string& name);
InsertionStrategy insertion_strategy_from_name(const std::string& name);
RemovalStrategyKind removal_strategy_from_name(const std::string& name);

// The name of a mip filter; a value outside the table throws std::runtime_error
// "No enum element found when doing mip filter lookup".
std::string mip_filter_name(MipFilter filter);

// Lower-case extension without the dot ("dds", "tga", "png", "bmp"); empty for a value outside the table.
std::string file_format_extension(TextureFileFormat format);

}  // namespace kst
