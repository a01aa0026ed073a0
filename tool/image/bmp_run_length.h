#pragma once

#include <cstdint>
#include <string>

#include "tool/image/fi_bitmap.h"

namespace sheetcook {

// Decodes the run-length encoded palette indices of a BMP file (RLE8 with 8-bit pixels, RLE4 with 4-bit ones, depth
// 8 or 4) of width x height texels, which start at byte pixel_offset of the file, into `indices`: an 8-bit bitmap of
// that size whose indices are all 0, scan lines bottom-up as the file stores its rows. With null `indices` the codes
// are walked alone, with the same checks and refusals, writing nothing: the probe learns whether the stream decodes
// in time of its bytes and memory of a few. Texels the stream skips (by a delta, a row
// ended early or the end of the bitmap) keep index 0, and a repeated run reaching past the end of its row is cut
// there. Throws ImageRefused naming the fault of a damaged stream: data that ends before the end-of-bitmap code, a
// delta leading outside the image, an absolute run (indices stored one by one) reaching past the end of its row, or
// codes after the end of line of the last row.
void decode_bmp_run_length(const std::string& path, uint64_t pixel_offset, uint32_t depth, uint32_t width,
                           uint32_t height, FIBITMAP* indices);

}  // namespace sheetcook
