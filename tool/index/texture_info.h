#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/vector_math.h"

// One indexed texture file as the packer and the image pipeline see it. The texture index owns every record;
// set definitions, placements and atlases only point at them.
namespace sheetcook {

// The file behind a texture and the size its header reports. The size stays the header's: a texture that is
// loaded resized or rotated keeps its loaded images and size elsewhere, so every set that uses the texture
// packs it from the same numbers.
struct ImageFileInfo {
    std::string path;   // root, folders and file name joined by "/"
    int32_t width = 0;  // top level, in texels
    int32_t height = 0;
    bool is_cube = false;  // a DDS file with six faces

    int64_t texels() const { return int64_t{width} * height; }
};

struct TextureInfo {
    std::string name;  // lower-case base name: the key the index files the texture under
    ImageFileInfo file;
    bool bump = false;         // the name ends with "_bm"
    bool tiled_u = false;      // the texture repeats along u (name markers "_x_", "_xy_", "_yx_")
    bool tiled_v = false;      // the texture repeats along v (name markers "_y_", "_xy_", "_yx_")
    kst::Vector3 position;     // from a positions file; 0, 0, 0 otherwise
    std::set<int32_t> groups;  // group numbers from used_by attributes
};

}  // namespace sheetcook
