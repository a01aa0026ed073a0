#include "tool/dxt/block_codec.h"

#include <squish.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace dxtkit::detail {

std::size_t block_bytes(int squish_format) {
  return (squish_format & squish::kDxt1) != 0 ? 8 : 16;
}

std::size_t compressed_level_bytes(uint32_t width, uint32_t height, int squish_format) {
  const std::size_t bw = (static_cast<std::size_t>(width) + 3) / 4;
  const std::size_t bh = (static_cast<std::size_t>(height) + 3) / 4;
  return bw * bh * block_bytes(squish_format);
}

namespace {

void compress_block_rows(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* blocks, int flags,
                         bool force_opaque, uint32_t first_row, uint32_t end_row) {
  const uint32_t blocks_across = (width + 3) / 4;
  const std::size_t bytes = block_bytes(flags);
  uint8_t source[64];
  for (uint32_t by = first_row; by < end_row; ++by) {
    for (uint32_t bx = 0; bx < blocks_across; ++bx) {
      // Texels outside the level are left out of the fit through the mask, as libsquish's own image loop does.
      int mask = 0;
      for (uint32_t py = 0; py < 4; ++py) {
        for (uint32_t px = 0; px < 4; ++px) {
          const uint32_t x = bx * 4 + px;
          const uint32_t y = by * 4 + py;
          uint8_t* target = source + 4 * (py * 4 + px);
          if (x < width && y < height) {
            const uint8_t* texel = rgba + 4 * (static_cast<std::size_t>(y) * width + x);
            std::copy(texel, texel + 4, target);
            if (force_opaque) {
              target[3] = 255;
            }
            mask |= 1 << (py * 4 + px);
          } else {
            std::fill(target, target + 4, 0);
          }
        }
      }
      uint8_t* block = blocks + (static_cast<std::size_t>(by) * blocks_across + bx) * bytes;
      squish::CompressMasked(source, mask, block, flags, nullptr);
    }
  }
}

}  // namespace

void compress_level(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* blocks, int squish_flags,
                    bool force_opaque, unsigned workers) {
  const uint32_t block_rows = (height + 3) / 4;
  // Small levels are not worth a thread; each thread gets a contiguous band of block rows.
  constexpr uint32_t kMinRowsPerWorker = 8;
  const unsigned usable = std::max(1u, std::min<unsigned>(workers, block_rows / kMinRowsPerWorker));
  if (usable <= 1) {
    compress_block_rows(rgba, width, height, blocks, squish_flags, force_opaque, 0, block_rows);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(usable);
  for (unsigned i = 0; i < usable; ++i) {
    const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(block_rows) * i / usable);
    const uint32_t end = static_cast<uint32_t>(static_cast<uint64_t>(block_rows) * (i + 1) / usable);
    threads.emplace_back(compress_block_rows, rgba, width, height, blocks, squish_flags, force_opaque, first, end);
  }
  for (std::thread& t : threads) {
    t.join();
  }
}

void decompress_level(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba, int squish_format) {
  const uint32_t blocks_across = (width + 3) / 4;
  const uint32_t blocks_down = (height + 3) / 4;
  const std::size_t bytes = block_bytes(squish_format);
  uint8_t decoded[64];
  for (uint32_t by = 0; by < blocks_down; ++by) {
    for (uint32_t bx = 0; bx < blocks_across; ++bx) {
      squish::Decompress(decoded, blocks + (static_cast<std::size_t>(by) * blocks_across + bx) * bytes,
                         squish_format);
      for (uint32_t py = 0; py < 4; ++py) {
        const uint32_t y = by * 4 + py;
        if (y >= height) {
          break;
        }
        for (uint32_t px = 0; px < 4; ++px) {
          const uint32_t x = bx * 4 + px;
          if (x >= width) {
            break;
          }
          const uint8_t* texel = decoded + 4 * (py * 4 + px);
          std::copy(texel, texel + 4, rgba + 4 * (static_cast<std::size_t>(y) * width + x));
        }
      }
    }
  }
}

}  // namespace dxtkit::detail
