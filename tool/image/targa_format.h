#pragma once

#include <cstdint>
#include <string>

#include "tool/image/fi_bitmap.h"

// TGA texture files: what the texture index asks of them and how they load, read here rather than by FreeImage.
// FreeImage's TGA decoder reads a TGA 2.0 file's postage stamp wherever its extension area says, past its buffer
// when the stamp does not fit, and it takes the colour map of a true-colour or grey image for texels.
namespace sheetcook {

// The size of a TGA file's image from its header, with every check its load makes before decoding: uncompressed
// colour-mapped, true-colour and grey images with the depths and attribute bits the engine's reader knows, a
// colour-mapped image with its colour map, a size the loader takes and a file holding every texel it declares.
// Throws ImageRefused saying why.
void read_targa_size(const std::string& path, int32_t& width, int32_t& height);

// The image of a TGA file as a 32-bit bitmap, read row by row: the texels its header and pixels mean. Only a
// colour-mapped image takes its colour map (entry i being index first entry + i; an index no entry covers is opaque
// black); the map of a true-colour or grey image is passed over. 16-bit pixels are 5 bits a channel, widened as
// value * 255 / 31; images without alpha are opaque. Whatever follows the last row (a TGA 2.0 extension area,
// postage stamp or footer) is never read. Throws ImageRefused as read_targa_size does.
Bitmap load_targa(const std::string& path);

}  // namespace sheetcook
