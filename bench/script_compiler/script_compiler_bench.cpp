// Compile throughput of the script compiler on a large generated script, in MB/s of source.

#include <benchmark/benchmark.h>

#include <string>

#include "script/compiler/compile.h"

namespace {

// A script mixing every statement kind: imports, globals, classes with members and methods, and functions with
// declarations, assignments, calls, while, for over values and over keys and values, if with else if and else,
// returns, comments and every kind of expression.
std::string make_script(int units) {
    std::string text = "// generated script\nimport lib.math, lib.files.reader;\nobject counter, names;\n";
    for (int u = 0; u < units; ++u) {
        const std::string n = std::to_string(u);
        text += "class Point" + n +
                " {\n  object x, y, label;\n"
                "  length() { return x * x + y * y; }\n"
                "  move(dx, dy) { x := x + dx; y := y - dy; label := \"moved \" + this.x.string; }\n}\n";
        text += "/* function " + n + " */\nwork" + n +
                "(list, table, limit) {\n"
                "  object total := 0, i := 0, text := 'start';\n"
                "  while (i < limit and not (total >= 100)) {\n"
                "    total := total + i * 2 / 3 % 7 - -1;\n"
                "    i := i + 1;\n"
                "  }\n"
                "  for (item in list) { total := total + item.number; counter.add(item, i); }\n"
                "  for (key, value in table) {\n"
                "    if (key = \"skip\" or value <> void) { names.append(key.string); }\n"
                "    else if (value <= 0) { return false; }\n"
                "    else { text := text + \"\"\"value: \"\"\" + value; }\n"
                "  }\n"
                "  if (total > limit) { return total; }\n"
                "  return void;\n"
                "}\n";
    }
    return text;
}

void BM_CompileScript(benchmark::State& state) {
    const std::string source = make_script(int(state.range(0)));
    for (auto _ : state) {
        const kst::script::CompileResult result = kst::script::compile_script(source, "bench.ksf");
        if (!result.ok) state.SkipWithError(result.errors.c_str());
        benchmark::DoNotOptimize(result.script.code.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
    state.counters["source_bytes"] = double(source.size());
}

}  // namespace

BENCHMARK(BM_CompileScript)->Arg(100)->Arg(1600)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
