// Time of the engine's allocator chain against the C run-time heap on the same sequence of requests: a mix
// of many small objects, some medium and a few large blocks, with a changing live set, on one thread.
// After the runs it prints the chain's time as a multiple of the run-time heap's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/global_allocation.h"

namespace {

struct Step {
    // An allocation of `size` bytes into `slot`, or (size < 0) the release of what `slot` holds.
    int32_t size;
    int32_t slot;
};

constexpr int32_t slot_count = 8192;
constexpr int step_count = 200000;

// Sizes as a program of strings, containers and nodes asks for them: mostly small, rarely large.
int32_t pick_size(std::mt19937& random) {
    const unsigned roll = random() % 100;
    if (roll < 30) return static_cast<int32_t>(1 + random() % 16);
    if (roll < 65) return static_cast<int32_t>(17 + random() % 48);
    if (roll < 88) return static_cast<int32_t>(65 + random() % 448);
    if (roll < 98) return static_cast<int32_t>(513 + random() % 3584);
    return static_cast<int32_t>(4097 + random() % 61440);
}

const std::vector<Step>& trace() {
    static const std::vector<Step> steps = [] {
        std::mt19937 random(20261214);
        std::vector<Step> built;
        std::vector<bool> taken(slot_count, false);
        built.reserve(step_count);
        for (int i = 0; i < step_count; ++i) {
            const auto slot = static_cast<int32_t>(random() % slot_count);
            if (taken[slot]) {
                built.push_back({-1, slot});
            } else {
                built.push_back({pick_size(random), slot});
            }
            taken[slot] = !taken[slot];
        }
        for (int32_t slot = 0; slot < slot_count; ++slot) {
            if (taken[slot]) built.push_back({-1, slot});
        }
        return built;
    }();
    return steps;
}

template <void* (*allocate)(std::size_t), void (*release)(void*)>
void replay(benchmark::State& state) {
    const std::vector<Step>& steps = trace();
    std::vector<void*> slots(slot_count, nullptr);
    for (auto _ : state) {
        for (const Step& step : steps) {
            if (step.size < 0) {
                release(slots[step.slot]);
            } else {
                auto* block = static_cast<char*>(allocate(static_cast<std::size_t>(step.size)));
                block[0] = 1;  // touch it, as a program would
                slots[step.slot] = block;
            }
        }
        benchmark::DoNotOptimize(slots.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(steps.size()));
}

void* chain_allocate(std::size_t size) { return kst::global_allocate(size); }
void chain_free(void* block) { kst::global_free(block); }
void* run_time_allocate(std::size_t size) { return std::malloc(size); }
void run_time_free(void* block) { std::free(block); }

void BM_AllocatorChain(benchmark::State& state) { replay<chain_allocate, chain_free>(state); }
void BM_RunTimeHeap(benchmark::State& state) { replay<run_time_allocate, run_time_free>(state); }

BENCHMARK(BM_AllocatorChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunTimeHeap)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // Processor time: the machine may be shared, and waiting is not the allocator's cost.
                cpu_time_per_iteration[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu_time_per_iteration;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto chain = reporter.cpu_time_per_iteration.find("BM_AllocatorChain");
    const auto run_time = reporter.cpu_time_per_iteration.find("BM_RunTimeHeap");
    if (chain != reporter.cpu_time_per_iteration.end() && run_time != reporter.cpu_time_per_iteration.end() &&
        run_time->second > 0) {
        std::printf("allocator chain / run-time heap processor time: %.2f\n", chain->second / run_time->second);
    }
    benchmark::Shutdown();
    return 0;
}
