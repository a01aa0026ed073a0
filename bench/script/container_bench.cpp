// Walks of the script containers that change them: a vector's delete_if removing every element, every other
// element, or none, at n elements; and removing every element while the callback reads the vector.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "script/builtin_classes.h"
#include "script/containers/script_vector.h"
#include "script/script_value.h"

namespace {

using namespace kst::script;

// A callable value whose call answers by the number it is given.
class Predicate final : public ScriptClass {
public:
    Predicate() : ScriptClass(false) {}
    ScriptValue call(uint32_t which, const ArgList& arguments) override {
        const auto element = static_cast<int64_t>(arguments[0].to_number());
        return ClassBoolean::make_value(which == 0 || (which == 1 && element % 2 == 0));
    }
    std::string type_name(uint32_t) override { return "<predicate>"; }
};

Predicate predicate;

// A callable value that reads the vector it walks, then answers true: payload 0 reads nothing, 1 the size, 2 the
// last element, 3 the first two elements through an iterator.
class Reader final : public ScriptClass {
public:
    Reader() : ScriptClass(false) {}
    ScriptValue call(uint32_t which, const ArgList&) override {
        if (which == 1) benchmark::DoNotOptimize(vector->size());
        if (which == 2) benchmark::DoNotOptimize(vector->get(static_cast<int>(vector->size()) - 1));
        if (which == 3) {
            ScriptVectorIterator iterator(vector);
            benchmark::DoNotOptimize(iterator.next());
            benchmark::DoNotOptimize(iterator.next());
        }
        return ClassBoolean::make_value(true);
    }
    std::string type_name(uint32_t) override { return "<reader>"; }

    ScriptVector* vector = nullptr;
};

Reader reader;

ArgList numbers(int64_t n) {
    ArgList values;
    values.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) values.push_back(ClassNumber::make_value(static_cast<float>(i)));
    return values;
}

// range(1): 0 removes every element, 1 every other one, 2 none.
void BM_VectorDeleteIf(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        ScriptVector vector(numbers(n), false);
        state.ResumeTiming();
        vector.delete_if(ScriptValue(&predicate, static_cast<uint32_t>(state.range(1))));
        benchmark::DoNotOptimize(vector.size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_VectorDeleteIf)->ArgsProduct({{50000, 100000, 200000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// Removes every element; range(1) is what the callback reads (Reader).
void BM_VectorDeleteIfReading(benchmark::State& state) {
    const int64_t n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        ScriptVector vector(numbers(n), false);
        reader.vector = &vector;
        state.ResumeTiming();
        vector.delete_if(ScriptValue(&reader, static_cast<uint32_t>(state.range(1))));
        benchmark::DoNotOptimize(vector.size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_VectorDeleteIfReading)->ArgsProduct({{25000, 100000}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
