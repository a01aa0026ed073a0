#pragma once

#include <string>

#include "tool/image/fi_bitmap.h"

// What the texture formats FreeImage decodes (PNG and BMP) share: the read of a file's header, the load with
// FreeImage's reason for a refusal, and the texels of what it loaded in the pipeline's form.
namespace sheetcook {

// FreeImage's reason for the load of the file that just failed; it gives none for a file of another kind.
std::string freeimage_refusal(FREE_IMAGE_FORMAT format, const std::string& path);

// FreeImage's load of the file with the given flags (FIF_LOAD_NOPIXELS for the header alone); throws ImageRefused
// with freeimage_refusal when it fails.
Bitmap freeimage_load(FREE_IMAGE_FORMAT format, const std::string& path, int flags);

// The header size of the file, read without decoding any texel and refused (ImageRefused) unless size_acceptable;
// gives the pixel type too.
FREE_IMAGE_TYPE freeimage_header_size(FREE_IMAGE_FORMAT format, const std::string& path, int flags, int32_t& width,
                                      int32_t& height);

// The texels of a bitmap FreeImage loaded from path, as a 32-bit bitmap without what the file says about itself.
// Throws std::runtime_error when there is no 32-bit form of its pixels.
Bitmap freeimage_texels(Bitmap loaded, const std::string& path);

}  // namespace sheetcook
