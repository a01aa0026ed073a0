// Saving a 2048 x 2048 atlas as PNG and TGA.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "tool/image/fi_bitmap.h"
#include "tool/image/image_saver.h"

namespace {

// A chain of one level, filled from a fixed seed so that both formats save the same pixels.
sheetcook::MipChain make_chain() {
    sheetcook::MipChain chain;
    chain.push_back(sheetcook::allocate_bitmap(2048, 2048));
    uint8_t* bits = FreeImage_GetBits(chain[0].get());
    std::mt19937 rng(9);
    // Walks the pixels as one run of bytes. That works because a row of 2048 * 4 = 8192 bytes
    // already meets FreeImage's four-byte row alignment and has no padding.
    for (std::size_t i = 0; i < std::size_t{2048} * 2048 * 4; ++i) {
        // Blocks of flat colour with a little noise, as packed textures look.
        bits[i] =
            static_cast<uint8_t>(((i / 4 % 2048) / 64 * 37 + (i / (4 * 2048)) / 64 * 11 + i % 4 * 50) + (rng() & 3));
    }
    return chain;
}

void BM_Save(benchmark::State& state) {
    static sheetcook::MipChain chain = make_chain();
    const auto format = static_cast<sheetcook::TextureFileFormat>(state.range(0));
    // The random part of the name keeps two runs at the same time from writing to each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sheetcook-save-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (format == sheetcook::TextureFileFormat::PNG ? "atlas.png" : "atlas.tga")).string();
    for (auto _ : state) {
        sheetcook::save_image(chain, sheetcook::AtlasFormat::AF_A8R8G8B8, format, path);
    }
    state.counters["MPix/s"] =
        benchmark::Counter(2048.0 * 2048.0 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(format == sheetcook::TextureFileFormat::PNG ? "PNG" : "TGA");
    // Removes the directory and the saved atlas after the timed loop.
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Save)
    ->Arg(static_cast<int>(sheetcook::TextureFileFormat::PNG))
    ->Arg(static_cast<int>(sheetcook::TextureFileFormat::TGA))
    ->ArgName("format")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
