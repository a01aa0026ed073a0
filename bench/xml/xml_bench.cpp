// Parsing throughput of the XML reader on a large generated set-definition file, in MB/s; and the time that small
// hostile documents take to be read or refused, which the work limits bound.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/global_allocation.h"
#include "platform/directory.h"
#include "tool/index/texture_index.h"
#include "tool/log/log_channels.h"
#include "tool/run/driver.h"
#include "tool/sets/set_reader.h"
#include "utility/archive.h"
#include "utility/data_store.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_cache.h"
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
std::string many_attributes(int n) {
    std::string text = "<sets><atlas";
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(round) + "\"";
    }
    return text + "/></sets>";
}

void BM_ParseManyAttributes(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string text = many_attributes(n);
    for (auto _ : state) {
        kst::XMLDocument document;
        const bool ok = document.parse_text(text);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * n);
}

// Parses a document that may be refused; counts the refusals.
void parse_hostile(benchmark::State& state, const std::string& text) {
    int64_t refused = 0;
    for (auto _ : state) {
        kst::XMLDocument document;
        try {
            benchmark::DoNotOptimize(document.parse_text(text));
        } catch (const std::exception&) {
            ++refused;
        }
    }
    state.counters["document_bytes"] = double(text.size());
    state.counters["refused"] = double(refused) / double(state.iterations());
}

// A macro built by doubling: @N<level> holds 2^level copies of the text.
std::string doubling(const std::string& prefix, const std::string& text, int levels) {
    std::string out = "<xdefine name=\"" + prefix + "0\" value=\"" + text + "\"/>";
    for (int level = 1; level <= levels; ++level) {
        const std::string previous = "@" + prefix + std::to_string(level - 1);
        out += "<xdefine name=\"" + prefix + std::to_string(level) + "\" value=\"" + previous + previous + "\"/>";
    }
    return out;
}

// A 26-parameter macro with 8,192 uses of each parameter before a 400 KiB tail, called range(0) times.
void BM_HostileParameterMacro(benchmark::State& state) {
    std::string params, uses, args;
    for (char p = 'a'; p <= 'z'; ++p) {
        params += std::string(p == 'a' ? "" : ",") + p;
        args += std::string(p == 'a' ? "" : ",") + "x";
        uses += std::string("$") + p;
    }
    std::string text = "<r>" + doubling("U", uses, 13) + doubling("T", std::string(100, 't'), 12);
    text += "<xdefine name=\"M(" + params + ")\" value=\"@U13@T12\"/>";
    for (int i = 0; i < state.range(0); ++i) text += "<o>@M(" + args + ")</o>";
    parse_hostile(state, text + "</r>");
}

// An expression of about 900 KB made at definition, used range(0) times.
void BM_HostileExpressionMacro(benchmark::State& state) {
    std::string text = "<r>" + doubling("S", "+1", 15) + "<xdefine name=\"E\" expression=\"1@S15\"/>";
    for (int i = 0; i < state.range(0); ++i) text += "<o>@E</o>";
    parse_hostile(state, text + "</r>");
}

// Loads top.xml, written with `top`, beside the files given (their folders made), from a disk folder; counts the
// refusals. With `from_cache`, a first load writes top.xml's parse cache, which the timed loads then read.
void load_from_disk(benchmark::State& state, const std::string& top,
                    const std::vector<std::pair<std::string, std::string>>& files, bool from_cache = false) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kst_xml_bench_disk";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "top.xml") << top;
    for (const auto& [name, content] : files) {
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name) << content;
    }
    kst::VirtualFileSystem vfs;
    vfs.mount_disk("/", folder.string());
    if (from_cache) {
        // Written an hour ago as far as their times go: texts written within the clock's tick of the load get no
        // cache.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file())
                std::filesystem::last_write_time(entry.path(), entry.last_write_time() - std::chrono::hours(1));
        }
        kst::xml_switches().cache_write = true;
        kst::XMLDocument().load("top.xml");
        kst::xml_switches().cache_write = false;
    }
    int64_t refused = 0;
    const kst::platform::LookupWork before = kst::platform::lookup_work();
    for (auto _ : state) {
        kst::XMLDocument document;
        try {
            benchmark::DoNotOptimize(document.load("top.xml"));
        } catch (const std::exception&) {
            ++refused;
        }
    }
    // What the loads asked of the disk, per load.
    const kst::platform::LookupWork& after = kst::platform::lookup_work();
    const double loads = double(state.iterations());
    state.counters["lookup_path_bytes"] = double(after.path_bytes - before.path_bytes) / loads;
    state.counters["entries_read"] = double(after.entries_read - before.entries_read) / loads;
    state.counters["document_bytes"] = double(top.size());
    state.counters["refused"] = double(refused) / double(state.iterations());
    std::filesystem::remove_all(folder);
}

// A document that includes a file of range(0) elements 1,000 times.
void BM_HostileIncludes(benchmark::State& state) {
    std::string elements = "<m>";
    for (int i = 0; i < state.range(0); ++i) elements += "<e/>";
    std::string text = "<r>";
    for (int i = 0; i < 1000; ++i) text += "<xi:include href=\"many.xml\"/>";
    load_from_disk(state, text + "</r>", {{"many.xml", elements + "</m>"}});
}

// The includes of a file range(0) folders down, as the href "d/d/.../x.xml" names it.
std::string deep_includes(int includes, int depth, std::vector<std::pair<std::string, std::string>>& files) {
    std::string folder;
    for (int i = 0; i < depth; ++i) folder += "d/";
    files.push_back({folder + "x.xml", "<x><e/></x>"});
    std::string text = "<r>";
    for (int i = 0; i < includes; ++i) text += "<xi:include href=\"" + folder + "x.xml\"/>";
    return text + "</r>";
}

// 32 includes of a file range(0) folders down.
void BM_DeepIncludes(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> files;
    const std::string top = deep_includes(32, int(state.range(0)), files);
    load_from_disk(state, top, files);
}

// A parse cache naming 256 files range(0) folders down (included by 256 includes), read and checked for staleness.
void BM_CacheOfDeepIncludes(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> files;
    std::string folder;
    for (int i = 0; i < state.range(0); ++i) folder += "d/";
    std::string top = "<r>";
    for (int i = 0; i < 256; ++i) {
        const std::string name = folder + "x" + std::to_string(i) + ".xml";
        files.push_back({name, "<x><e/></x>"});
        top += "<xi:include href=\"" + name + "\"/>";
    }
    load_from_disk(state, top + "</r>", files, true);
}

// 1,024 includes, half of missing files and half of files whose names on disk hold capitals, in a folder of
// range(0) files.
void BM_IncludesInACrowdedFolder(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < state.range(0); ++i) files.push_back({"File" + std::to_string(i) + ".xml", "<f/>"});
    std::string top = "<r>";
    for (int i = 0; i < 512; ++i) {
        top += "<xi:include href=\"missing" + std::to_string(i) + ".xml\"/>";
        top += "<xi:include href=\"file" + std::to_string(i) + ".xml\"/>";
    }
    load_from_disk(state, top + "</r>", files);
}

// Macros build 64 K x 2^range(0) uses of an undefined "@x", then "@AB", then 4 K x 2^range(0) uses of "@A": the
// first occurrence of "@A" runs on into "@AB", so no use is replaced (each one searched the text from its start).
void BM_BlockedMacroUses(benchmark::State& state) {
    const int scale = int(state.range(0));
    // A is defined last, so that the uses stay in the bodies as "@A".
    std::string text = "<r>" + doubling("X", "@x", 16 + scale) + doubling("Y", " @A", 12 + scale) +
                       "<xdefine name=\"A\" value=\"a\"/>";
    text += "<o>@X" + std::to_string(16 + scale) + "@AB@Y" + std::to_string(12 + scale) + "</o>";
    parse_hostile(state, text + "</r>");
}

// One include of a missing file whose href, made by a macro, is range(0) KB of "d/" steps.
void BM_LongIncludePath(benchmark::State& state) {
    const int levels = state.range(0) == 256 ? 17 : 15;  // "d/" doubled
    load_from_disk(
        state,
        "<r>" + doubling("P", "d/", levels) + "<xi:include href=\"@P" + std::to_string(levels) + "/x.xml\"/></r>", {});
}

// One include whose href begins with range(0) K "../" steps, made by a macro.
void BM_ClimbingIncludePath(benchmark::State& state) {
    const int levels = state.range(0) == 256 ? 18 : 16;  // "../" doubled
    load_from_disk(
        state,
        "<r>" + doubling("U", "../", levels) + "<xi:include href=\"@U" + std::to_string(levels) + "/x.xml\"/></r>", {});
}

// range(0) includes of a file with 8,000 children through the xpointer "/k/*" followed by 512 KB of steps.
void BM_XPointerStarOverManyChildren(benchmark::State& state) {
    std::string kids = "<k>";
    for (int i = 0; i < 8000; ++i) kids += "<c/>";
    std::string top = "<r>" + doubling("S", "/x", 18);  // "/x" doubled
    for (int i = 0; i < state.range(0); ++i) top += "<xi:include href=\"kids.xml#xpointer(/k/*@S18)\"/>";
    load_from_disk(state, top + "</r>", {{"kids.xml", kids + "</k>"}});
}

// Reads the parse cache of the text that BM_ParseManyAttributes parses with the same argument: never slower.
void BM_ReadCacheManyAttributes(benchmark::State& state) {
    const int n = int(state.range(0));
    kst::XMLDocument source;
    source.parse_text(many_attributes(n));
    auto* store = new kst::MemoryDataStore();
    kst::Archive out("cache.bin", store, 0, 0, true);
    source.write_cache(out);
    const std::string bytes(reinterpret_cast<const char*>(store->data()), store->size());
    for (auto _ : state) {
        kst::XMLDocument document;
        kst::Archive in("cache.bin", new kst::ConstMemoryDataStore(bytes.data(), uint32_t(bytes.size())), 0,
                        bytes.size(), false);
        benchmark::DoNotOptimize(document.read_cache(in));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * n);
    state.counters["cache_bytes"] = double(bytes.size());
}

// range(0) KB: a macro whose one parameter is named by half of it, used as "@F()" in the other half. Each use
// substitutes the parameter's long name.
void BM_LongParameterNameUses(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0)) << 10;
    std::string text = "<r><xdefine name=\"F(" + std::string(bytes / 2, 'p') + ")\" value=\"x\"/>";
    // A thousand uses to an element, below the limit of replacements in one text.
    for (size_t i = 0; i < bytes / 8; ++i) text += i % 1000 == 0 ? (i == 0 ? "<o>@F()" : "</o><o>@F()") : "@F()";
    parse_hostile(state, text + "</o></r>");
}

// A parse cache put together word by word.
class CacheBytes {
public:
    explicit CacheBytes(const std::vector<std::string>& strings) {
        bytes_ = std::string("XML\1", 4);
        word(uint32_t(strings.size()));
        for (const std::string& text : strings) bytes_.append(text.c_str(), text.size() + 1);
    }
    CacheBytes& word(uint32_t value) {
        bytes_.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    CacheBytes& byte(uint8_t value) {
        bytes_.push_back(char(value));
        return *this;
    }
    CacheBytes& text(const std::string& value) {
        bytes_.append(value.c_str(), value.size() + 1);
        return *this;
    }
    // With no included files.
    std::string finish() { return word(0).bytes_; }

private:
    std::string bytes_;
};

// Reads the cache bytes again and again; counts the refusals and the bytes that the read document holds.
void read_cache_bytes(benchmark::State& state, const std::string& bytes) {
    int64_t refused = 0;
    int64_t held = 0;
    for (auto _ : state) {
        const int64_t before = kst::global_bytes_in_use();
        kst::XMLDocument document;
        kst::Archive in("hostile.bin", new kst::ConstMemoryDataStore(bytes.data(), uint32_t(bytes.size())), 0,
                        bytes.size(), false);
        try {
            benchmark::DoNotOptimize(document.read_cache(in));
        } catch (const std::exception&) {
            ++refused;
        }
        held = kst::global_bytes_in_use() - before;
    }
    state.counters["cache_bytes"] = double(bytes.size());
    state.counters["held_bytes"] = double(held);
    state.counters["refused"] = double(refused) / double(state.iterations());
}

// range(0) KB of cache: one string of half that size, named by every text node of the root's (8 bytes each).
void BM_ReadCacheTextNodesNamingOneString(benchmark::State& state) {
    const uint32_t bytes = uint32_t(state.range(0)) << 10;
    CacheBytes cache({"r", std::string(bytes / 2, 's')});
    cache.word(1).word(0).word(0).word(bytes / 16);
    for (uint32_t i = 0; i < bytes / 16; ++i) cache.word(2).word(1);
    read_cache_bytes(state, cache.finish());
}

// range(0) KB of cache: one string of half that size, the value of every child element's one parameter (24 bytes
// each).
void BM_ReadCacheValuesNamingOneString(benchmark::State& state) {
    const uint32_t bytes = uint32_t(state.range(0)) << 10;
    CacheBytes cache({"r", std::string(bytes / 2, 's')});
    cache.word(1).word(0).word(0).word(bytes / 48);
    for (uint32_t i = 0; i < bytes / 48; ++i) cache.word(1).word(0).word(1).word(0).word(1).word(0);
    read_cache_bytes(state, cache.finish());
}

// range(0) MB of cache: a definition with as many empty parameter names (5 bytes each: the name's terminating zero
// and its order word).
void BM_ReadCacheEmptyParameterNames(benchmark::State& state) {
    const uint32_t names = uint32_t(state.range(0) << 20) / 5;
    CacheBytes cache({"r"});
    cache.word(1).word(0).word(0).word(1).word(4).text("@F").word(names);
    for (uint32_t i = 0; i < names; ++i) cache.text("");
    cache.word(names);
    for (uint32_t i = 0; i < names; ++i) cache.word(i);
    cache.text("x").byte(0);
    read_cache_bytes(state, cache.finish());
}

// range(0) M text nodes of 8 bytes each under the root.
void BM_ReadCacheManyNodes(benchmark::State& state) {
    const uint32_t nodes = uint32_t(state.range(0)) << 20;
    CacheBytes cache({"r", "t"});
    cache.word(1).word(0).word(0).word(nodes);
    for (uint32_t i = 0; i < nodes; ++i) cache.word(2).word(1);
    read_cache_bytes(state, cache.finish());
}

// range(0) K elements in a document 12 folders of 200 characters down (a path of about 2.4 KB); counts the bytes
// it holds.
void BM_DeepDocumentPath(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kst_xml_bench_deep";
    std::string deep;
    for (int i = 0; i < 12; ++i) deep += std::string(200, 'd') + "/";
    std::filesystem::create_directories(folder / deep);
    std::string text = "<r>";
    for (int64_t i = 0; i < state.range(0) << 10; ++i) text += "<e/>";
    std::ofstream(folder / deep / "d.xml") << text << "</r>";
    kst::VirtualFileSystem vfs;
    vfs.mount_disk("/", folder.string());
    int64_t held = 0;
    for (auto _ : state) {
        const int64_t before = kst::global_bytes_in_use();
        kst::XMLDocument document;
        benchmark::DoNotOptimize(document.load(deep + "d.xml"));
        held = kst::global_bytes_in_use() - before;
    }
    state.counters["document_bytes"] = double(text.size());
    state.counters["held_bytes"] = double(held);
    std::filesystem::remove_all(folder);
}

void BM_ParseSetDefinitions(benchmark::State& state) { parse_set_definitions(state, false); }
void BM_ParseSetDefinitionsWithMacros(benchmark::State& state) { parse_set_definitions(state, true); }

// range(0) KB of set definitions: one element whose name takes half of them, holding empty elements that take the
// other half, read by the generator's set reader.
void BM_SetReadingBelowALongName(benchmark::State& state) {
    const size_t half = size_t(state.range(0)) << 9;
    std::string text = "<g name=\"" + std::string(half, 'n') + "\">";
    for (size_t i = 0; i < half / 4; ++i) text += "<e/>";
    text += "</g>";
    kst::XMLDocument document;
    document.parse_text(text);
    const auto nothing = [](sheetcook::SetDefinition&, const std::string&, const sheetcook::RunOptions&) {};
    const sheetcook::SetBackends backends{nothing, nothing, nothing};
    const sheetcook::ScopedLogCapture capture;
    for (auto _ : state) {
        sheetcook::TextureIndex index("textures/");
        sheetcook::read_set_node(sheetcook::SetDefinition(), document, index, "out/", sheetcook::RunOptions(),
                                 backends);
    }
    state.counters["document_bytes"] = double(text.size());
}

// A generator run over set definitions with 1,024 includes whose files have capitals in their names on disk, in a
// folder of range(0) other files: the look-ups after the load.
void BM_RunBesideACrowdedFolder(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kst_xml_bench_run";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < state.range(0); ++i) std::ofstream(folder / ("other" + std::to_string(i) + ".txt"));
    std::string top = "<r>";
    for (int i = 0; i < 1024; ++i) {
        const std::string name = "Inc" + std::to_string(i) + ".xml";
        std::ofstream(folder / name) << "<i/>";
        top += "<xi:include href=\"" + name + "\"/>";
    }
    std::ofstream(folder / "sets.xml") << top + "</r>";
    kst::VirtualFileSystem vfs;
    const auto nothing = [](sheetcook::SetDefinition&, const std::string&, const sheetcook::RunOptions&) {};
    const kst::platform::LookupWork before = kst::platform::lookup_work();
    for (auto _ : state) {
        sheetcook::ScopedLogCapture capture;
        sheetcook::process_set_definitions((folder / "textures").string(), (folder / "sets.xml").string(),
                                           (folder / "out/").string(), sheetcook::RunOptions(),
                                           sheetcook::SetBackends{nothing, nothing, nothing});
    }
    const kst::platform::LookupWork& after = kst::platform::lookup_work();
    state.counters["entries_read"] = double(after.entries_read - before.entries_read) / double(state.iterations());
    std::filesystem::remove_all(folder);
}

// A folder of range(0) files of 250-byte names, looked up 1,024 times (half in another case, half missing) inside a
// scope whose limit holds 40 bytes a name: the names do not fit.
void BM_LookUpsInAFolderPastTheLimit(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kst_xml_bench_past_limit";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string padding(240, 'p');
    for (int i = 0; i < state.range(0); ++i) std::ofstream(folder / ("Name" + std::to_string(i) + padding));
    const std::string base = folder.string() + "/";
    const kst::platform::LookupWork before = kst::platform::lookup_work();
    for (auto _ : state) {
        const kst::platform::FoldedListingScope scope(uint64_t(state.range(0)) * 40);
        for (int i = 0; i < 512; ++i) {
            benchmark::DoNotOptimize(kst::platform::resolve_path(base, {"name" + std::to_string(i) + padding}));
            benchmark::DoNotOptimize(kst::platform::resolve_path(base, {"missing" + std::to_string(i)}));
        }
    }
    const kst::platform::LookupWork& after = kst::platform::lookup_work();
    state.counters["entries_read"] = double(after.entries_read - before.entries_read) / double(state.iterations());
    std::filesystem::remove_all(folder);
}

// A folder of range(0) files that gains a file before each of 1,024 look-ups (half in another case, half missing)
// inside one scope: a folder changing during a load.
void BM_LookUpsInAChangingFolder(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kst_xml_bench_changing";
    const std::string base = folder.string() + "/";
    uint64_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < state.range(0); ++i) std::ofstream(folder / ("Name" + std::to_string(i) + ".xml"));
        state.ResumeTiming();
        const kst::platform::LookupWork before = kst::platform::lookup_work();
        const kst::platform::FoldedListingScope scope;
        for (int i = 0; i < 512; ++i) {
            std::ofstream(folder / ("Added" + std::to_string(i)));
            benchmark::DoNotOptimize(kst::platform::resolve_path(base, {"name" + std::to_string(i) + ".xml"}));
            std::ofstream(folder / ("Other" + std::to_string(i)));
            benchmark::DoNotOptimize(kst::platform::resolve_path(base, {"missing" + std::to_string(i)}));
        }
        entries += kst::platform::lookup_work().entries_read - before.entries_read;
    }
    state.counters["entries_read"] = double(entries) / double(state.iterations());
    std::filesystem::remove_all(folder);
}

// range(0) KB of cache: text nodes (8 bytes each) naming one text of 4 bytes per node, read, then the root's text
// taken and the cache written again.
void BM_TextOfACacheSharingOneString(benchmark::State& state) {
    const uint32_t nodes = uint32_t(state.range(0) << 10) / 12;
    CacheBytes cache({"r", std::string(4 * nodes, 's')});
    cache.word(1).word(0).word(0).word(nodes);
    for (uint32_t i = 0; i < nodes; ++i) cache.word(2).word(1);
    const std::string bytes = cache.finish();
    int64_t refused = 0;
    int64_t held = 0;
    for (auto _ : state) {
        const int64_t before = kst::global_bytes_in_use();
        kst::XMLDocument document;
        kst::Archive in("shared.bin", new kst::ConstMemoryDataStore(bytes.data(), uint32_t(bytes.size())), 0,
                        bytes.size(), false);
        try {
            document.read_cache(in);
            const std::string text = document.get_text();
            held = kst::global_bytes_in_use() - before;
            kst::Archive out("again.bin", new kst::NullDataStore(), 0, 0, true);
            document.write_cache(out);
        } catch (const std::exception&) {
            held = kst::global_bytes_in_use() - before;
            ++refused;
        }
    }
    state.counters["cache_bytes"] = double(bytes.size());
    state.counters["held_bytes"] = double(held);
    state.counters["refused"] = double(refused) / double(state.iterations());
}

// A cache of range(0) elements named by one 64 KB text, each holding a text node naming one 512-byte text (within
// the copy limit), read and written again: the texts and names the nodes share are looked up once.
void BM_RewriteCacheOfSharedNames(benchmark::State& state) {
    const uint32_t elements = uint32_t(state.range(0));
    CacheBytes cache({"r", std::string(64 << 10, 'n'), std::string(512, 't')});
    cache.word(1).word(0).word(0).word(elements);
    for (uint32_t i = 0; i < elements; ++i) cache.word(1).word(1).word(0).word(1).word(2).word(2);
    const std::string bytes = cache.finish();
    kst::XMLDocument document;
    kst::Archive in("shared.bin", new kst::ConstMemoryDataStore(bytes.data(), uint32_t(bytes.size())), 0, bytes.size(),
                    false);
    document.read_cache(in);
    const uint64_t before = kst::string_table_hashed_bytes();
    for (auto _ : state) {
        kst::Archive out("again.bin", new kst::NullDataStore(), 0, 0, true);
        document.write_cache(out);
    }
    state.counters["cache_bytes"] = double(bytes.size());
    state.counters["hashed_bytes"] = double(kst::string_table_hashed_bytes() - before) / double(state.iterations());
}

// range(0) thousand elements, each with a parameter and a text of its own, loaded from their text and from their
// parse cache on disk: reading the cache costs less than parsing.
void load_definitions(benchmark::State& state, bool from_cache) {
    std::string top = "<r>";
    for (int i = 0; i < state.range(0) * 1000; ++i) {
        top += "<e name=\"set_" + std::to_string(i) + "\">texture_" + std::to_string(i) + "</e>";
    }
    load_from_disk(state, top + "</r>", {}, from_cache);
}
// The parse cache of range(0) K elements, each with a parameter and a text, written to its file on the disk.
void BM_WriteDefinitionsCache(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kst_xml_bench_cache_write";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string top = "<r>";
    for (int i = 0; i < state.range(0) * 1000; ++i) {
        top += "<e name=\"set_" + std::to_string(i) + "\">texture_" + std::to_string(i) + "</e>";
    }
    kst::XMLDocument document;
    document.parse_text(top + "</r>");
    kst::VirtualFileSystem vfs;
    vfs.mount_disk("/", folder.string());
    for (auto _ : state) {
        kst::Archive out = vfs.open("top.xml.bin", "w");
        document.write_cache(out);
        out.close();
    }
    state.counters["cache_bytes"] = double(std::filesystem::file_size(folder / "top.xml.bin"));
    std::filesystem::remove_all(folder);
}
void BM_LoadDefinitionsFromText(benchmark::State& state) { load_definitions(state, false); }
void BM_LoadDefinitionsFromCache(benchmark::State& state) { load_definitions(state, true); }

}  // namespace

BENCHMARK(BM_ParseSetDefinitions)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSetDefinitionsWithMacros)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManyAttributes)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_HostileParameterMacro)->Arg(1)->Arg(16)->Arg(90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileExpressionMacro)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileIncludes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeepIncludes)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CacheOfDeepIncludes)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IncludesInACrowdedFolder)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BlockedMacroUses)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongIncludePath)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ClimbingIncludePath)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_XPointerStarOverManyChildren)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadCacheManyAttributes)->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongParameterNameUses)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadCacheTextNodesNamingOneString)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ReadCacheValuesNamingOneString)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadCacheEmptyParameterNames)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadCacheManyNodes)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeepDocumentPath)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_SetReadingBelowALongName)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunBesideACrowdedFolder)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LookUpsInAFolderPastTheLimit)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LookUpsInAChangingFolder)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextOfACacheSharingOneString)->Arg(24)->Arg(48)->Arg(96)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RewriteCacheOfSharedNames)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteDefinitionsCache)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadDefinitionsFromText)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadDefinitionsFromCache)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
