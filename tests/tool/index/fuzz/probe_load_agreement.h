#pragma once

#include <cstddef>
#include <cstdint>

namespace sheetcook::fuzz {

// Writes one input as a whole image file with the given extension ("bmp", "dds", "png", "tga") to a file of this
// process in the temporary folder, probes it as the texture index does (read_image_info) and loads it as a bake does
// (every level, and the top level alone), touching every texel loaded. Either may refuse the file
// (std::runtime_error), but the two must agree: on the refusal (for PNG on its reason too), on the cube flag and,
// for flat images, on the size.
// Two refusals of the probe stand whatever the load says: of a cube map (the load copies it without reading its
// levels), and of a file whose top level alone loads (the probe answers for the whole chain). When they disagree
// the process aborts, so a fuzzer stops there. Images whose header declares more than 2^20 texels are passed over:
// a run-length BMP of about 100 bytes may declare 16384 x 16384, which loads (inside the texel cap) in about a
// minute and 1.3 GB, and the decoders' paths for large images are those of small ones. No test framework in it:
// the corpus replays and the libFuzzer targets share it.
void probe_and_load(const uint8_t* data, size_t size, const char* extension);

// The same for a PNG whose every chunk has its CRC set right before it is written (but for a stored CRC of 0, kept
// as it is, so that damaged CRCs are reached too): mutations then reach past the CRC check, into the chunk order and
// the data.
void probe_and_load_png(const uint8_t* data, size_t size);

}  // namespace sheetcook::fuzz
