#pragma once

#include <cstdint>
#include <string>

#include "tool/image/fi_bitmap.h"

// BMP texture files: what the texture index asks of them and how they load. FreeImage reads their headers, palettes
// and uncompressed pixels after the checks of the headers made here; run-length streams and bit masks are read here.
namespace sheetcook {

// The size of a BMP file's image from its headers, with every check its load makes before decoding: the header forms,
// compressions, bit counts and masks the loader reads, pixels that start after the headers and palette, uncompressed
// rows the file holds, and a size the loader takes. Throws ImageRefused saying why.
void read_bmp_size(const std::string& path, int32_t& width, int32_t& height);

// The size load_bmp gives the file, read as read_bmp_size does (and refused as it is); true when the headers settle
// the load (an uncompressed file) or when walking a run-length stream's codes, without output, has (throwing
// ImageRefused as the load would for a damaged stream), false when only the decode can tell.
bool probe_bmp_loaded_size(const std::string& path, int32_t& width, int32_t& height);

// The image of a BMP file as a 32-bit bitmap: a bit-mask file through its masks, an uncompressed 32-bit one opaque
// (its fourth byte is unused), a run-length one decoded here; the file's metadata is dropped. Throws ImageRefused as
// read_bmp_size does, or naming the fault of a damaged run-length stream or FreeImage's reason.
Bitmap load_bmp(const std::string& path);

}  // namespace sheetcook
