// Packing cost against set size: generated sets of mixed rectangles packed with each insertion strategy, once
// as one insertion pass into an atlas that holds them all, once through the split driver into 2048 x 2048
// atlases. Counters report how much of the atlases the packing used.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tool/index/texture_info.h"
#include "tool/log/log_channels.h"
#include "tool/pack/atlas.h"
#include "tool/pack/packing_driver.h"

namespace sheetcook {
namespace {

// Mostly small textures, some medium, a few large; sides are not all powers of two.
struct GeneratedSet {
    explicit GeneratedSet(int32_t count) {
        std::mt19937 random(static_cast<uint32_t>(count));
        std::uniform_int_distribution<int32_t> kind(0, 9);
        auto side = [&]() {
            const int32_t k = kind(random);
            if (k < 6) {
                return std::uniform_int_distribution<int32_t>(4, 32)(random);
            }
            if (k < 9) {
                return std::uniform_int_distribution<int32_t>(33, 128)(random);
            }
            return std::uniform_int_distribution<int32_t>(129, 256)(random);
        };
        for (int32_t i = 0; i < count; ++i) {
            TextureInfo& info = infos.emplace_back();
            info.name = std::string("t").append(std::to_string(i));
            info.file.width = side();
            info.file.height = side();
            TextureRef texture;
            texture.info = &info;
            textures.push_back(texture);
            total_area += int64_t{info.file.width} * info.file.height;
        }
    }

    std::deque<TextureInfo> infos;
    std::vector<TextureRef> textures;
    int64_t total_area = 0;
};

// Smallest power-of-two square that the set fills to at most 60 percent.
int32_t roomy_side(int64_t area) {
    int32_t side = 64;
    while (int64_t{side} * side * 6 < area * 10) {
        side *= 2;
    }
    return side;
}

void insertion_pass(benchmark::State& state) {
    const auto strategy = static_cast<InsertionStrategy>(state.range(0));
    const GeneratedSet set(static_cast<int32_t>(state.range(1)));
    const int32_t side = roomy_side(set.total_area);
    Atlas atlas(side, side);
    bool packed = false;
    for (auto _ : state) {
        packed = atlas.insert_all(set.textures, 0.0f, PackingOrder::DESC_DIM, strategy, false);
        benchmark::DoNotOptimize(packed);
    }
    state.counters["atlas_side"] = side;
    state.counters["packed"] = packed ? 1 : 0;
    state.counters["usage_pct"] =
        packed ? 100.0 * static_cast<double>(atlas.used_area()) / static_cast<double>(atlas.shrunk_area()) : 0.0;
}

// Counts what the split driver bakes instead of writing images.
class UsageBaker : public AtlasBaker {
public:
    void bake(Atlas& atlas, const BakeParams&) override {
        if (atlas.placements().empty()) {
            return;
        }
        ++atlases;
        used += atlas.used_area();
        atlas.adjust_tiling();
        atlas.shrink();
        area += atlas.area();
    }

    int64_t atlases = 0;
    int64_t used = 0;
    int64_t area = 0;
};

void split_driver(benchmark::State& state) {
    const GeneratedSet generated(static_cast<int32_t>(state.range(1)));
    UsageBaker baker;
    for (auto _ : state) {
        SetDefinition set;
        set.name = "bench";
        set.insertion_strat = static_cast<InsertionStrategy>(state.range(0));
        set.removal_strats = {RemovalStrategyKind::BIGGEST};
        set.allow_alternative_insertion = false;
        set.textures = generated.textures;
        baker = UsageBaker();
        pack_split_atlases(set, "out/", RunOptions(), baker);
    }
    state.counters["atlases"] = static_cast<double>(baker.atlases);
    state.counters["usage_pct"] = 100.0 * static_cast<double>(baker.used) / static_cast<double>(baker.area);
}

void strategies_and_sizes(benchmark::internal::Benchmark* bench, std::vector<int64_t> sizes) {
    bench->ArgNames({"strategy", "textures"})->Unit(benchmark::kMillisecond);
    for (int64_t strategy = 0; strategy < 4; ++strategy) {
        for (const int64_t size : sizes) {
            bench->Args({strategy, size});
        }
    }
}

BENCHMARK(insertion_pass)->Apply([](benchmark::internal::Benchmark* b) { strategies_and_sizes(b, {100, 1000, 5000}); });
BENCHMARK(split_driver)
    ->Apply([](benchmark::internal::Benchmark* b) {
        strategies_and_sizes(b, {100, 1000, 5000});
    })
    ->Iterations(1);

}  // namespace
}  // namespace sheetcook
