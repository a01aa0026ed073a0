#pragma once

#include <cstddef>
#include <cstdint>

// Block coding of whole levels, shared by the writer and the reader.
namespace dxtkit::detail {

// Bytes of one 4 x 4 block for a squish format flag (kDxt1: 8, kDxt3 and kDxt5: 16).
std::size_t block_bytes(int squish_format);

// Bytes of a level of w x h texels in blocks: ceil(w / 4) * ceil(h / 4) blocks.
std::size_t compressed_level_bytes(uint32_t width, uint32_t height, int squish_format);

// Compresses an RGBA level (rows top-down) into `blocks`. With force_opaque every alpha is taken as 255. `workers`
// threads share the rows of blocks; the bytes do not depend on it.
void compress_level(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* blocks, int squish_flags,
                    bool force_opaque, unsigned workers);

// Decodes blocks into an RGBA level.
void decompress_level(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba, int squish_format);

}  // namespace dxtkit::detail
