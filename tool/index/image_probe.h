#pragma once

#include <cstdint>
#include <string>

namespace sheetcook {

// What the probe learns of an image without keeping it.
struct ImageHeaderInfo {
    int32_t width = 0;  // top level, in texels
    int32_t height = 0;
    bool is_cube = false;
};

// Reads the size of an image and whether it is a cube map. DDS and TGA files go through the engine's parsers
// (given the opened file), which read the header alone, and must be long enough for every texel the header
// describes; PNG and BMP files give the answer the generator's full load would, from their headers wherever those
// settle it. Throws ImageRefused (tool/image/texture_loader.h) when the image cannot be read, is cut short or
// reports a side outside 1..max_image_side; errors of the parsers and of opening the file are thrown as they come.
ImageHeaderInfo read_image_info(const std::string& path);

}  // namespace sheetcook
