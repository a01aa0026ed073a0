// Letting many sibling timers go: a parent of n child timers destroyed or made afresh, the siblings destroyed one
// by one, a manager destroyed with n named timers below "main", and a script that makes n named siblings below a
// named timer and then makes that timer afresh. Reported with the entries of children lists visited or moved
// ("list_steps", per run).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/class_string.h"
#include "script/idstring.h"
#include "script/libraries/timer.h"
#include "script/libraries/timer_manager.h"

namespace {

using namespace kst;

// Returns the same count at each call, so the managers built on it below see a counter that does
// not move during a run.
int64_t read_zero() { return 0; }

// The returned vector owns the timers, while the parent is only passed to each by address. So a
// benchmark can end the parent first and still hold the n children, or end the children one at a
// time in the order they were made.
std::vector<std::unique_ptr<ChildTimer>> children_of(Timer& parent, int64_t n) {
    std::vector<std::unique_ptr<ChildTimer>> children;
    children.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) children.push_back(std::make_unique<ChildTimer>(&parent, true));
    return children;
}

// The index makes each name distinct (n = 3 gives sibling_0, sibling_1, sibling_2), so no call
// asks for a name already used below the same parent.
std::vector<script::idstring> sibling_names(int64_t n) {
    std::vector<script::idstring> names;
    for (int64_t i = 0; i < n; ++i) names.emplace_back("sibling_" + std::to_string(i));
    return names;
}

void BM_DestroyParentOfSiblings(benchmark::State& state) {
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto parent = std::make_unique<Timer>();
        auto children = children_of(*parent, state.range(0));
        // The counter is a running total shared by all timers, so a run's share is the difference
        // of two reads. This first read comes after the children are made, which keeps the setup
        // out of it.
        const uint64_t before = Timer::child_list_steps();
        state.ResumeTiming();
        parent.reset();
        state.PauseTiming();
        steps += Timer::child_list_steps() - before;
        // Done while the clock is stopped and after the second read. Left to the end of the scope,
        // the n children would be destroyed after ResumeTiming and be timed.
        children.clear();
        state.ResumeTiming();
    }
    state.counters["list_steps"] = double(steps) / double(state.iterations());
}

void BM_RemakeParentOfSiblings(benchmark::State& state) {
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ChildTimer parent;
        auto children = children_of(parent, state.range(0));
        const uint64_t before = Timer::child_list_steps();
        state.ResumeTiming();
        // The parent is remade in place, so unlike in the benchmark above it still exists when the
        // children are cleared.
        parent.remake(nullptr);
        state.PauseTiming();
        steps += Timer::child_list_steps() - before;
        children.clear();
        state.ResumeTiming();
    }
    state.counters["list_steps"] = double(steps) / double(state.iterations());
}

void BM_DestroySiblingsOneByOne(benchmark::State& state) {
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Timer parent;
        auto children = children_of(parent, state.range(0));
        const uint64_t before = Timer::child_list_steps();
        state.ResumeTiming();
        // Goes from the first made to the last, with the parent alive throughout. A list that
        // closed each gap by moving all later entries would need n(n - 1)/2 moves in this order,
        // 49,995,000 for n = 10000, which list_steps would show.
        for (auto& child : children) child.reset();
        state.PauseTiming();
        steps += Timer::child_list_steps() - before;
        state.ResumeTiming();
    }
    state.counters["list_steps"] = double(steps) / double(state.iterations());
}

void BM_DestroyManagerWithNamedSiblings(benchmark::State& state) {
    const std::vector<script::idstring> names = sibling_names(state.range(0));
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<TimerManager>(CounterSource{&read_zero, 1000});
        // The returned timer is not kept, so resetting the manager is the only step here that lets
        // the siblings go.
        for (const script::idstring& name : names) manager->make_timer(name, &manager->main());
        const uint64_t before = Timer::child_list_steps();
        state.ResumeTiming();
        manager.reset();
        state.PauseTiming();
        steps += Timer::child_list_steps() - before;
        state.ResumeTiming();
    }
    state.counters["list_steps"] = double(steps) / double(state.iterations());
}

// What a script does: make_timer through the manager's bound member, n siblings below "parent", then "parent"
// made afresh below "main". Timed whole.
void BM_ScriptMakesSiblingsAndRemakesTheirParent(benchmark::State& state) {
    // Made once before the loop, so building the n strings is not part of the timed calls.
    std::vector<script::ScriptValue> names;
    for (int64_t i = 0; i < state.range(0); ++i)
        names.push_back(script::ClassString::make_value("sibling_" + std::to_string(i)));
    const script::ScriptValue parent_name = script::ClassString::make_value("parent");
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_unique<TimerManager>(CounterSource{&read_zero, 1000});
        const script::ScriptValue make_timer =
            manager->to_script_value().get_member(script::idstring("make_timer"), true);
        const script::ScriptValue main = manager->main().to_script_value();
        const uint64_t before = Timer::child_list_steps();
        state.ResumeTiming();
        const script::ScriptValue parent = make_timer.call({parent_name, main});
        for (const script::ScriptValue& name : names) make_timer.call({name, parent});
        // Same name and parent as the first call, but now with n siblings below the timer it
        // names.
        make_timer.call({parent_name, main});
        state.PauseTiming();
        steps += Timer::child_list_steps() - before;
        // Reset while paused and after the count is read, so the result covers the script calls
        // and not the manager's end.
        manager.reset();
        state.ResumeTiming();
    }
    state.counters["list_steps"] = double(steps) / double(state.iterations());
}

// With one iteration, the division by iterations() leaves list_steps as the count of that single
// run.
void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_DestroyParentOfSiblings)->Apply(sizes);
BENCHMARK(BM_RemakeParentOfSiblings)->Apply(sizes);
BENCHMARK(BM_DestroySiblingsOneByOne)->Apply(sizes);
BENCHMARK(BM_DestroyManagerWithNamedSiblings)->Apply(sizes);
BENCHMARK(BM_ScriptMakesSiblingsAndRemakesTheirParent)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
