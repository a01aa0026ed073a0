// DXT1 and DXT5 compression speed per quality, on one core and on every core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "tool/dxt/dxt_kit.h"

namespace {

// Photo-like content: smooth waves plus a little noise, 1024 x 1024.
const dxtkit::DxtImage& source_image() {
    // Built on the first call and shared by all runs. The benchmark asks for it before its timed
    // loop, so making the image is not measured.
    static const dxtkit::DxtImage image = [] {
        dxtkit::DxtImage made(1024, 1024, 1);
        std::mt19937 rng(17);
        std::uniform_int_distribution<int> noise(-6, 6);
        dxtkit::DxtLevel& level = made.level(0);
        for (uint32_t y = 0; y < level.height; ++y) {
            for (uint32_t x = 0; x < level.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    // The channels differ in frequency and phase. The wave stays within 17.5 to
                    // 237.5, so with noise of up to 6 the values run from 11 to 243 and the clamp
                    // does not flatten them.
                    const float v =
                        127.5f + 110.0f * std::sin(0.013f * float(x) * float(c + 1) + 0.021f * float(y) + float(c));
                    level.rgba[4 * (std::size_t(y) * level.width + x) + c] =
                        static_cast<uint8_t>(std::clamp(int(v) + noise(rng), 0, 255));
                }
            }
        }
        return made;
    }();
    return image;
}

// Output callback that drops the compressed data, so the timing contains no file writing.
int discard(const void*, std::size_t, const dxtkit::DxtLevelInfo*, void*) { return 0; }

// Arguments: texture format code, quality code, worker threads (0 = every core).
void BM_DxtCompress(benchmark::State& state) {
    const dxtkit::DxtImage& image = source_image();
    dxtkit::DxtOptions options;
    options.texture_format = static_cast<int>(state.range(0));
    options.quality = static_cast<int>(state.range(1));
    options.mip_mode = dxtkit::kUseExistingMipMaps;
    dxtkit::set_worker_count(static_cast<unsigned>(state.range(2)));
    for (auto _ : state) {
        if (dxtkit::dxt_compress(image, options, &discard) != dxtkit::kOk) {
            state.SkipWithError("compression failed");
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            break;
        }
    }
    // The worker count outlives this function, so it goes back to 0, every core, for whatever runs
    // next.
    dxtkit::set_worker_count(0);
    // The value is per iteration and the library turns it into a rate: 1.048576 MPix at 10 ms per
    // iteration shows as about 105.
    state.counters["MPix/s"] = benchmark::Counter(double(image.width()) * image.height() * 1e-6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] =
        static_cast<double>(state.range(2) == 0 ? std::max(1u, std::thread::hardware_concurrency()) : state.range(2));
}

// Two formats, three qualities and two worker settings make 12 runs. Real time is used because the
// main thread's processor time would miss work done on other threads.
BENCHMARK(BM_DxtCompress)
    ->ArgNames({"format", "quality", "workers"})
    ->ArgsProduct({{dxtkit::kDXT1, dxtkit::kDXT5},
                   {dxtkit::kQualityFastest, dxtkit::kQualityProduction, dxtkit::kQualityHighest},
                   {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
