/*
 * Turns levels of four-byte texels into rows of 4x4 blocks and back, leaving the coding of a
 * single block to encode_block and decode_block. For compression the levels are first cut into
 * units of whole block rows, which the calling thread and its helpers then pull from one shared
 * counter until none is left. Blocks lie row by row without gaps, so a block's place follows from
 * its row and column alone, and both directions rely on that layout.
 */
#include "tool/dxt/block_codec.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace dxtkit::detail {

// Partial blocks at the right and bottom edges count as whole ones: a 5x5 level takes 2x2 blocks.
// Widening before adding 3 keeps sizes near the 32-bit limit from wrapping.
std::size_t compressed_level_bytes(uint32_t width, uint32_t height, BlockFormat format) {
    const std::size_t bw = (static_cast<std::size_t>(width) + 3) / 4;
    const std::size_t bh = (static_cast<std::size_t>(height) + 3) / 4;
    return bw * bh * block_bytes(format);
}

namespace {

// A run of block rows of one level: the unit of work the threads pull.
struct WorkUnit {
    std::size_t level = 0;
    uint32_t first_row = 0;
    uint32_t end_row = 0;
};

// Units this many blocks long keep the queue short while uneven content still spreads over every thread.
constexpr uint32_t blocks_per_unit = 256;

std::vector<WorkUnit> cut_into_units(const LevelBlocks* levels, std::size_t count) {
    std::vector<WorkUnit> units;
    for (std::size_t k = 0; k < count; ++k) {
        const uint32_t across = (levels[k].width + 3) / 4;
        const uint32_t rows = (levels[k].height + 3) / 4;
        // Rounded up to whole rows: 100 blocks across give 355 / 100 = 3 rows, and a level wider
        // than 256 blocks gets one row per unit. The division needs a width of at least 1.
        const uint32_t rows_per_unit = std::max<uint32_t>(1, (blocks_per_unit + across - 1) / across);
        for (uint32_t row = 0; row < rows; row += rows_per_unit) {
            units.push_back({k, row, std::min(rows, row + rows_per_unit)});
        }
    }
    return units;
}

void compress_unit(const LevelBlocks& level, const WorkUnit& unit, BlockFormat format, BlockEffort effort,
                   bool force_opaque) {
    const uint32_t across = (level.width + 3) / 4;
    const std::size_t bytes = block_bytes(format);
    // A row_stride of 0 stands for rows packed without padding.
    const std::ptrdiff_t stride =
        level.row_stride != 0 ? level.row_stride : static_cast<std::ptrdiff_t>(level.width) * 4;
    // Red and blue trade places through this one index: with bgra, red is read from byte 2 and
    // blue from 2 - 2 = 0.
    const int red = level.bgra ? 2 : 0;
    uint8_t source[64];
    for (uint32_t by = unit.first_row; by < unit.end_row; ++by) {
        for (uint32_t bx = 0; bx < across; ++bx) {
            // Texels outside the level are left out of the fit.
            unsigned inside = 0;
            for (uint32_t py = 0; py < 4; ++py) {
                for (uint32_t px = 0; px < 4; ++px) {
                    const uint32_t x = bx * 4 + px;
                    const uint32_t y = by * 4 + py;
                    uint8_t* target = source + 4 * (py * 4 + px);
                    if (x < level.width && y < level.height) {
                        const uint8_t* texel =
                            level.rgba + static_cast<std::ptrdiff_t>(y) * stride + 4 * std::ptrdiff_t{x};
                        target[0] = texel[red];
                        target[1] = texel[1];
                        target[2] = texel[2 - red];
                        target[3] = force_opaque ? 255 : texel[3];
                        // Bit py * 4 + px marks a texel that exists. In a level 5 wide and 4 high,
                        // the second block sets bits 0, 4, 8 and 12.
                        inside |= 1u << (py * 4 + px);
                    } else {
                        // The buffer is reused from block to block, so this clears what the one
                        // before left there.
                        std::fill(target, target + 4, 0);
                    }
                }
            }
            // Units cover separate rows, so threads write separate bytes here and need no lock.
            encode_block(source, inside, format, effort,
                         level.blocks + (static_cast<std::size_t>(by) * across + bx) * bytes);
        }
    }
}

}  // namespace

void compress_levels(const LevelBlocks* levels, std::size_t count, BlockFormat format, BlockEffort effort,
                     bool force_opaque, unsigned workers) {
    const std::vector<WorkUnit> units = cut_into_units(levels, count);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // Taking an index and advancing the counter is one atomic step, so no unit is compressed
        // twice.
        for (std::size_t u = next.fetch_add(1); u < units.size(); u = next.fetch_add(1)) {
            compress_unit(levels[units[u].level], units[u], format, effort, force_opaque);
        }
    };
    // The caller is one of the workers: 8 workers and 3 units start 2 helpers. Zero workers count
    // as one, and without units nothing is subtracted, which keeps the unsigned result from
    // wrapping.
    const std::size_t helpers = std::min<std::size_t>(std::max(1u, workers), units.size()) - (units.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::exception&) {
            break;  // no thread to be had: the others, the caller among them, take its units
        }
    }
    work();
    // The helpers use this call's locals by reference, so it must not return before they end.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Writes rows without padding, so rgba must hold width * height * 4 bytes.
void decompress_level(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba, BlockFormat format) {
    const uint32_t blocks_across = (width + 3) / 4;
    const uint32_t blocks_down = (height + 3) / 4;
    const std::size_t bytes = block_bytes(format);
    uint8_t decoded[64];
    for (uint32_t by = 0; by < blocks_down; ++by) {
        for (uint32_t bx = 0; bx < blocks_across; ++bx) {
            decode_block(blocks + (static_cast<std::size_t>(by) * blocks_across + bx) * bytes, format, decoded);
            for (uint32_t py = 0; py < 4; ++py) {
                const uint32_t y = by * 4 + py;
                // Texels of an edge block beyond the level are dropped, as they would land outside
                // the output or in the next row.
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
