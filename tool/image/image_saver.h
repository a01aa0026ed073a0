#pragma once

#include <cstddef>
#include <string>

#include "tool/dxt/dxt_kit.h"
#include "tool/image/fi_bitmap.h"
#include "tool/image/image_formats.h"
#include "tool/text/run_options.h"

// Saving of mip chains: DDS through the DXT layer (the whole chain), TGA, PNG and BMP through FreeImage (level 0).
// Every file is written under a temporary name beside its target and renamed when complete, so a failed save never
// leaves a partial image behind.
namespace sheetcook {

// Writes the chain to path in the file and texel formats. The bump formats swizzle the chain in place first.
// Every failure is a std::runtime_error. A draft run compresses DXT with the quickest effort.
void save_image(MipChain& images, AtlasFormat texel_format, TextureFileFormat file_format, const std::string& path,
                const RunOptions& options = {});

// For tests: an encoder of TGA, PNG or BMP files that writes more than `bytes` fails as when memory runs out; 0 for
// no limit.
void limit_encoder_bytes(std::size_t bytes);

// Red into alpha, then red and blue to 0 (green kept), on every level. Throws "Zero-size mipchain" when empty.
void swizzle_bump_dxt5(MipChain& images);

// Green into alpha and red into blue (red and green kept), on every level.
void swizzle_bump_a8l8(MipChain& images);

// The write callback for the DXT layer over the PartialFile of the output (user data): writes the bytes and a "*" to
// the debug channel; -1 when the write failed (now or before), else 0.
int dxt_write_callback(const void* buffer, std::size_t count, const dxtkit::DxtLevelInfo* info, void* file);

// The kit texture format for a texel format; throws "Unhandled texture format in save of texture" for others.
int dxt_texture_format(AtlasFormat texel_format);

}  // namespace sheetcook
