#pragma once

#include <cstddef>
#include <cstdint>

namespace sheetcook::fuzz {

// One input as a whole BMP or PNG file (in the temporary folder, named for this process), read by the texture
// index's probe (read_image_info, which takes the loaded size without decoding the files whose headers settle it)
// and loaded as a bake loads it (load_image, level 0). Either may refuse the file (std::runtime_error); the two must
// agree, on the refusal and on the size, or the entry aborts. Images whose header declares more than 2^20 texels
// are passed over: a run-length BMP of about 100 bytes may declare 16384 x 16384, which loads (inside the texel cap)
// in about a minute and 1.3 GB, and the decoders' paths for large images are those of small ones.
//
// A PNG input has every chunk's CRC set right before it is written (but for a stored CRC of 0, kept as it is, so
// that damaged CRCs are reached too): mutations then reach past the CRC check, into the chunk order and the data.
void probe_and_load_bmp(const uint8_t* data, size_t size);
void probe_and_load_png(const uint8_t* data, size_t size);

}  // namespace sheetcook::fuzz
