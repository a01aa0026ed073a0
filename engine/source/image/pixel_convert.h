#pragma once

#include <cstdint>

#include "image/image_info.h"

namespace kst {

// Converts width x height pixels from the source layout to the destination layout; only the format codes of
// the two infos count. The source holds image_bytes(source code, width, height) bytes, the destination
// receives width x height x bytes_per_pixel(destination code) bytes. Pairings that have no conversion (palette
// sources, block destinations, DXT4, a DXT1 image of fewer than 16 pixels, ...) leave the destination untouched.
void convert_pixels(const void* source, void* destination, const ImageInfo& source_info,
                    const ImageInfo& destination_info, uint32_t width, uint32_t height);

// The 8-bit to n-bit style table for one channel: entry i of a source channel with `source_levels` values maps
// it onto `destination_levels` values (only the low byte of the scaled value is kept). Exposed for tests.
uint8_t channel_table_entry(uint32_t source_levels, uint32_t destination_levels, uint32_t index);

}  // namespace kst
