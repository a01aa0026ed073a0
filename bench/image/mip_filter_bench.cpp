// Full mip chain of a 2048 x 2048 texture with each filter, on one thread ("threads:1") and on every core
// ("threads:0").
#include <benchmark/benchmark.h>

#include <random>

#include "tool/image/fi_bitmap.h"
#include "tool/image/mip_filters.h"
#include "tool/image/parallel_bands.h"
#include "tool/text/text_util.h"

namespace {

sheetcook::Bitmap make_source() {
    sheetcook::Bitmap bitmap = sheetcook::allocate_bitmap(2048, 2048);
    std::mt19937 rng(5);
    uint8_t* bits = FreeImage_GetBits(bitmap.get());
    const std::size_t bytes = std::size_t{2048} * 2048 * 4;
    for (std::size_t i = 0; i < bytes; ++i) {
        // i / 4 % 2048 is the texel's column, so the base value climbs from 0 to 255 across a row.
        // The same base goes to all four channels, with separate noise of 0 to 15 on each.
        bits[i] = static_cast<uint8_t>((i / 4 % 2048) / 8 + (rng() & 15));
    }
    return bitmap;
}

void BM_MipChain(benchmark::State& state) {
    static const sheetcook::Bitmap source = make_source();
    const auto filter = static_cast<sheetcook::MipFilter>(state.range(0));
    const uint32_t levels = sheetcook::mip_level_count(2048, 2048);
    sheetcook::set_image_worker_count(static_cast<unsigned>(state.range(1)));
    for (auto _ : state) {
        sheetcook::MipChain chain;
        // Each iteration starts from a fresh copy, because the chain is extended in place and the
        // shared source has to stay as it was. The copy is part of the measured time.
        chain.push_back(sheetcook::clone_bitmap(source.get()));
        // The three gamma filters have their own builder; the others go through the FreeImage
        // path. A new filter has to be sent to the right one here.
        if (filter == sheetcook::MipFilter::BOX_GAMMA || filter == sheetcook::MipFilter::KAISER_GAMMA ||
            filter == sheetcook::MipFilter::KAISER_GAMMA_CRISP) {
            sheetcook::build_mip_chain(chain, levels, filter);
        } else {
            sheetcook::rebuild_mips_with_freeimage(chain, levels, filter);
        }
        benchmark::DoNotOptimize(chain.back().get());
    }
    sheetcook::set_image_worker_count(0);
    state.SetLabel(sheetcook::mip_filter_name(filter));
}

// The numbers 1 to 12 are cast straight to MipFilter, so a filter with a value outside that range
// is not measured until the range is widened.
BENCHMARK(BM_MipChain)
    ->ArgsProduct({benchmark::CreateDenseRange(1, 12, 1), {1, 0}})
    ->ArgNames({"filter", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
