// Pins the exact bytes of every filter's mip chain on fixed images, so that faster code paths are proven to give
// the same texels as the straightforward ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/image/fi_bitmap.h"
#include "tool/image/mip_filters.h"
#include "tool/image/parallel_bands.h"
#include "tool/text/text_util.h"

namespace sheetcook {
namespace {

// A fixed image with smooth gradients, hard edges and noise in every channel (alpha included).
Bitmap make_source(int32_t width, int32_t height, uint32_t seed) {
    Bitmap bitmap = allocate_bitmap(width, height);
    uint32_t state = seed;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const uint32_t noise = state >> 24;
            uint8_t* bytes = texel(bitmap.get(), x, y);
            bytes[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            bytes[1] = static_cast<uint8_t>(((x / 7 + y / 5) & 1) != 0 ? 230 : 20);
            bytes[2] = static_cast<uint8_t>((y * 3 + (noise & 31)) & 0xFF);
            bytes[3] = static_cast<uint8_t>(noise);
        }
    }
    return bitmap;
}

uint64_t chain_hash(const MipChain& chain) {
    uint64_t hash = 14695981039346656037ull;
    for (const Bitmap& level : chain) {
        const int32_t w = bitmap_width(level.get());
        const int32_t h = bitmap_height(level.get());
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* bytes = texel(level.get(), 0, y);
            for (int32_t i = 0; i < 4 * w; ++i) {
                hash = (hash ^ bytes[i]) * 1099511628211ull;
            }
        }
    }
    return hash;
}

uint64_t hash_of_chain(int32_t width, int32_t height, MipFilter filter) {
    MipChain chain;
    chain.push_back(make_source(width, height, static_cast<uint32_t>(width * 131 + height)));
    const uint32_t levels = mip_level_count(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (filter == MipFilter::BOX_GAMMA || filter == MipFilter::KAISER_GAMMA ||
        filter == MipFilter::KAISER_GAMMA_CRISP) {
        build_mip_chain(chain, levels, filter);
    } else {
        rebuild_mips_with_freeimage(chain, levels, filter);
    }
    EXPECT_EQ(chain.size(), levels);
    return chain_hash(chain);
}

struct PinnedChain {
    int32_t width;
    int32_t height;
    MipFilter filter;
    uint64_t hash;
};

// Hashes taken from the per-texel reference implementation of each filter.
const PinnedChain kPinned[] = {
#include "mip_chain_identity_hashes.inc"
};

// One thread, an odd number of threads that splits rows unevenly, and every core.
TEST(MipChainIdentity, EveryFilterGivesThePinnedBytesOnAnyNumberOfThreads) {
    for (const unsigned workers : {1u, 3u, 0u}) {
        set_image_worker_count(workers);
        for (const PinnedChain& pinned : kPinned) {
            EXPECT_EQ(hash_of_chain(pinned.width, pinned.height, pinned.filter), pinned.hash)
                << pinned.width << " x " << pinned.height << " " << mip_filter_name(pinned.filter) << " on " << workers
                << " threads";
        }
    }
    set_image_worker_count(0);
}

}  // namespace
}  // namespace sheetcook
