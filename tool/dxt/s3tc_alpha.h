#pragma once

#include <cstdint>

#include "tool/dxt/s3tc_block.h"

// The alpha halves of DXT3 and DXT5 blocks, coded apart from the colour half they precede.
namespace dxtkit::detail {

// DXT5's interpolated alpha: 8 bytes. `rgba` and `inside` as for encode_block; texels outside the image are left out
// of the fit. The interpolated search runs in the build for `set` (each gives the same bytes).
void encode_interpolated_alpha(const uint8_t* rgba, unsigned inside, BlockEffort effort, InstructionSet set,
                               uint8_t* block);

// DXT3's explicit alpha: 8 bytes of 4-bit levels.
void encode_explicit_alpha(const uint8_t* rgba, uint8_t* block);

// Write the alpha of the 16 RGBA texels from an alpha half.
void decode_interpolated_alpha(const uint8_t* block, uint8_t* rgba);
void decode_explicit_alpha(const uint8_t* block, uint8_t* rgba);

}  // namespace dxtkit::detail
