#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/dxt/s3tc_block.h"

// Block coding of whole levels, shared by the writer and the reader.
namespace dxtkit::detail {

// Bytes of a level of w x h texels in blocks: ceil(w / 4) * ceil(h / 4) blocks.
std::size_t compressed_level_bytes(uint32_t width, uint32_t height, BlockFormat format);

// A level of 4-byte texels and the buffer of compressed_level_bytes its blocks go to. `rgba` is the top row; rows
// lie `row_stride` bytes apart (0: packed, width * 4; negative for rows stored bottom-up). With bgra the texels hold
// blue, green, red, alpha (FreeImage's order on little-endian machines), else red, green, blue, alpha.
struct LevelBlocks {
    const uint8_t* rgba = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* blocks = nullptr;
    std::ptrdiff_t row_stride = 0;
    bool bgra = false;
};

// Compresses every level. Their rows of blocks are cut into small units that `workers` threads (the caller among
// them) pull from one queue, so uneven content and small levels keep every thread busy; each block is encoded on
// its own, so the bytes do not depend on the number of threads. With force_opaque every alpha is taken as 255.
void compress_levels(const LevelBlocks* levels, std::size_t count, BlockFormat format, BlockEffort effort,
                     bool force_opaque, unsigned workers);

// Decodes blocks into an RGBA level.
void decompress_level(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba, BlockFormat format);

}  // namespace dxtkit::detail
