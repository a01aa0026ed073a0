// Parsing throughput of the XML reader on a large generated set-definition file, in MB/s.

#include <benchmark/benchmark.h>

#include <string>

#include "xml/xml_document.h"

namespace {

// A set-definition file shaped like the generator's: nested sets with inherited settings, texture children,
// comments, and optionally macros for the repeated settings.
std::string make_set_definitions(int sets, int textures_per_set, bool with_macros) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated set definitions -->\n";
    text += "<texture_sets format=\"AF_DXT5\" mip_filter=\"KAISER_GAMMA\" max_width=\"2048\">\n";
    if (with_macros) {
        text += "  <xdefine name=\"SIZE\" value=\"1024\"/>\n";
        text += "  <xdefine name=\"PAD(n)\" value=\"$n\"/>\n";
    }
    for (int s = 0; s < sets; ++s) {
        const std::string set = std::to_string(s);
        text += "  <texture_set name=\"world/set_" + set + "\" output=\"sets\\set_" + set + "\">\n";
        text += "    <!-- atlas " + set + " -->\n";
        text += std::string("    <atlas name=\"atlas_") + set + "\" width=\"" + (with_macros ? "@SIZE" : "1024") +
                "\" height=\"" + (with_macros ? "@SIZE" : "1024") + "\" padding=\"" + (with_macros ? "@PAD(4)" : "4") +
                "\" min_usage=\"0.75\">\n";
        for (int t = 0; t < textures_per_set; ++t) {
            text += "      <texture name=\"textures/set_" + set + "/tex_" + std::to_string(t) +
                    "_diffuse.tga\" rotate=\"true\" tiling=\"none\"/>\n";
        }
        text += "    </atlas>\n  </texture_set>\n";
    }
    text += "</texture_sets>\n";
    return text;
}

void parse_set_definitions(benchmark::State& state, bool with_macros) {
    const std::string text = make_set_definitions(int(state.range(0)), 40, with_macros);
    for (auto _ : state) {
        kst::XMLDocument document;
        const bool ok = document.parse_text(text);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(document.num_children());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["document_bytes"] = double(text.size());
}

// One element with n distinct attributes, then each of them once more: the time per attribute should not grow
// with n.
void BM_ParseManyAttributes(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string text = "<sets><atlas";
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(round) + "\"";
    }
    text += "/></sets>";
    for (auto _ : state) {
        kst::XMLDocument document;
        const bool ok = document.parse_text(text);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * n);
}

void BM_ParseSetDefinitions(benchmark::State& state) { parse_set_definitions(state, false); }
void BM_ParseSetDefinitionsWithMacros(benchmark::State& state) { parse_set_definitions(state, true); }

}  // namespace

BENCHMARK(BM_ParseSetDefinitions)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSetDefinitionsWithMacros)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManyAttributes)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
