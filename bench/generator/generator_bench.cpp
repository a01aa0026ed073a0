// The generator on a generated texture tree of about 500 textures (64 to 1,024 texels a side, PNG and TGA), with
// atlas and texture sets in DXT5 with mips and in PNG. Each stage of a run is timed on its own (index, pack, load
// and mips of the atlases' textures as their bakes load them, compress and save), the start of a run, then the whole
// run; and whole runs whose sets change the texture root back and forth, at three sizes. The tree is written once,
// below the temporary folder, and removed at the end (kept in the folder SHEETCOOK_BENCH_TREE names, when set, for
// runs of the program itself).
// Each stage reports its wall and processor time (every thread of the process) and the cores it kept busy.
#include <benchmark/benchmark.h>

#include <FreeImage.h>
#include <zlib.h>

#include <sys/resource.h>

#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tool/bake/atlas_bake.h"
#include "tool/image/image_saver.h"
#include "tool/image/mip_filters.h"
#include "tool/image/texture_loader.h"
#include "tool/index/texture_index.h"
#include "tool/log/log_channels.h"
#include "tool/pack/atlas.h"
#include "tool/pack/packing_driver.h"
#include "tool/run/backends.h"
#include "tool/run/command_line.h"
#include "tool/sets/set_reader.h"
#include "tool/text/partial_file.h"
#include "tool/text/text_util.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace sheetcook {
namespace {

using kst::DiskFileSystem;
using kst::VirtualFileSystem;
using kst::XMLDocument;

namespace fs = std::filesystem;

constexpr int kTextureCount = 500;

void write_tga(const std::string& path, int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint8_t> bytes = {0,
                                  0,
                                  2,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  uint8_t(width),
                                  uint8_t(width >> 8),
                                  uint8_t(height),
                                  uint8_t(height >> 8),
                                  32,
                                  0x28};
    bytes.reserve(bytes.size() + size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            bytes.insert(bytes.end(), {uint8_t(x + seed), uint8_t(y * 3 + seed), uint8_t((x ^ y) + seed), 255});
        }
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_png(const std::string& path, int32_t width, int32_t height, uint32_t seed) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 32);
    for (int32_t y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        for (int32_t x = 0; x < width; ++x) {
            line[x * 4 + FI_RGBA_RED] = uint8_t(x * 2 + seed);
            line[x * 4 + FI_RGBA_GREEN] = uint8_t(y + seed);
            line[x * 4 + FI_RGBA_BLUE] = uint8_t(((x / 8) ^ (y / 8)) * 16);
            line[x * 4 + FI_RGBA_ALPHA] = 255;
        }
    }
    FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_BEST_SPEED);
    FreeImage_Unload(bitmap);
}

// The tree: png/ and tga/ hold the atlas textures, sets/ the texture-set ones; sides are mostly small.
class Tree {
public:
    Tree() {
        std::ostringstream name;
        name << "sheetcook-bench-" << ::getpid();
        const char* kept = std::getenv("SHEETCOOK_BENCH_TREE");
        keep_ = kept != nullptr && *kept != '\0';
        root_ = keep_ ? fs::path(kept) : fs::temp_directory_path() / name.str();
        fs::remove_all(root_);
        std::mt19937 random(20261214);
        const int32_t sides[] = {64, 64, 64, 64, 128, 128, 128, 256, 256, 512, 1024};
        std::uniform_int_distribution<int> pick(0, int(std::size(sides)) - 1);
        for (int i = 0; i < kTextureCount; ++i) {
            const int32_t width = sides[pick(random)];
            const int32_t height = sides[pick(random)] > width ? width : sides[pick(random)];
            const char* folder = i < 40 ? "sets" : (i % 2 ? "png" : "tga");
            const bool png = i % 2 != 0;
            std::string file_name = "t";  // built piecewise: g++ 12 warns falsely on "t" + std::to_string(i)
            file_name += std::to_string(i);
            file_name += png ? ".png" : ".tga";
            const fs::path path = root_ / "textures" / folder / file_name;
            fs::create_directories(path.parent_path());
            if (png) {
                write_png(path.string(), width, height, uint32_t(i));
            } else {
                write_tga(path.string(), width, height, uint32_t(i));
            }
            texels_ += int64_t(width) * height;
        }
        std::ostringstream sets;
        sets << "<bench>\n"
             << "  <atlas name=\"dxt\" autofill=\"png\" texel_format=\"AF_DXT5\"/>\n"
             << "  <atlas name=\"flat\" autofill=\"tga\" file_format=\"PNG\" nr_mips=\"1\" mip_filter=\"BOX\"/>\n"
             << "  <texture_set name=\"set_dxt\" texel_format=\"AF_DXT5\">\n";
        for (int i = 0; i < 40; i += 2) sets << "    <t name=\"t" << i << "\"/>\n";
        sets << "  </texture_set>\n  <texture_set name=\"set_png\" file_format=\"PNG\" nr_mips=\"1\">\n";
        for (int i = 1; i < 40; i += 2) sets << "    <t name=\"t" << i << "\"/>\n";
        sets << "  </texture_set>\n</bench>\n";
        std::ofstream(set_file()) << sets.str();
    }
    ~Tree() {
        std::error_code error;
        if (!keep_) fs::remove_all(root_, error);
    }

    std::string textures() const { return (root_ / "textures").string() + "/"; }
    std::string set_file() const { return (root_ / "sets.xml").string(); }
    std::string output() const { return (root_ / "out").string() + "/"; }
    int64_t texels() const { return texels_; }

private:
    fs::path root_;
    bool keep_ = false;
    int64_t texels_ = 0;
};

// Wall and processor time of the whole process (all threads) over the timed parts of a benchmark.
class ProcessClock {
public:
    ProcessClock() { resume(); }
    void pause() {
        wall_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
        cpu_ += cpu_seconds() - cpu_start_;
    }
    void resume() {
        wall_start_ = std::chrono::steady_clock::now();
        cpu_start_ = cpu_seconds();
    }
    // Stops the clock and reports per iteration.
    void report(benchmark::State& state) {
        pause();
        const double runs = double(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["wall_s"] = wall_ / runs;
        state.counters["cpu_s"] = cpu_ / runs;
        state.counters["cores"] = wall_ > 0.0 ? cpu_ / wall_ : 0.0;
    }

private:
    static double cpu_seconds() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
    std::chrono::steady_clock::time_point wall_start_;
    double cpu_start_ = 0.0;
    double wall_ = 0.0;
    double cpu_ = 0.0;
};

Tree& tree() {
    static Tree instance;
    return instance;
}

// The file systems a run mounts, for the stages that run outside a whole run.
class Mounted {
public:
    Mounted() : disk_("/") { id_ = vfs_.mount("/", &disk_, false); }
    ~Mounted() { vfs_.unmount(id_); }

private:
    VirtualFileSystem vfs_;
    DiskFileSystem disk_;
    uint32_t id_ = 0;
};

class CountingBaker : public AtlasBaker {
public:
    void bake(Atlas& atlas, const BakeParams&) override {
        ++atlases;
        textures += int64_t(atlas.placements().size());
    }
    int64_t atlases = 0;
    int64_t textures = 0;
};

// The set stage's backends for packing atlases with the given baker; texture sets are left out.
SetBackends atlases_only(AtlasBaker& baker) {
    SetBackends backends;
    backends.pack_single_atlas = [&baker](SetDefinition& set, const std::string& out, const RunOptions& options) {
        pack_single_atlas(set, out, options, baker);
    };
    backends.pack_split_atlases = [&baker](SetDefinition& set, const std::string& out, const RunOptions& options) {
        pack_split_atlases(set, out, options, baker);
    };
    backends.bake_texture_set = [](SetDefinition&, const std::string&, const RunOptions&) {};
    return backends;
}

// The index's work since `before`, per iteration.
void report_index_work(benchmark::State& state, const IndexWork& before) {
    const IndexWork after = index_work();
    const double runs = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["listings"] = double(after.listings - before.listings) / runs;
    state.counters["probes"] = double(after.probes - before.probes) / runs;
    state.counters["statuses"] = double(after.statuses - before.statuses) / runs;
    state.counters["records"] = double(after.records - before.records) / runs;
}

void BM_Index(benchmark::State& state) {
    ScopedLogCapture capture;
    size_t found = 0;
    ProcessClock clock;
    for (auto _ : state) {
        TextureIndex index(tree().textures());
        found = index.textures().size();
    }
    clock.report(state);
    state.counters["textures"] = double(found);
}

// Files whose probe used to decode them whole: an interlaced PNG, a 16-bit PNG, a PNG with a damaged text CRC and a
// run-length BMP, each 4096 x 4096 and a few kilobytes. Written once.
void append_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void append_chunk(std::string& png, const std::string& type, const std::string& data, bool damaged = false) {
    append_be32(png, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    append_be32(png, damaged ? crc ^ 1 : crc);
}

// Zero rows of `row_bytes` each (filter byte included), `rows` of them, deflated a row at a time.
std::string zero_rows_deflated(uint64_t row_bytes, uint64_t rows) {
    z_stream stream{};
    deflateInit(&stream, 9);
    std::vector<uint8_t> row(row_bytes, 0);
    std::string out;
    std::vector<uint8_t> buffer(1 << 16);
    for (uint64_t y = 0; y <= rows; ++y) {
        stream.next_in = row.data();
        stream.avail_in = y < rows ? uInt(row.size()) : 0;
        const int flush = y < rows ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

void write_blank_png(const std::string& path, uint32_t side, uint8_t depth, uint8_t colour_type, bool interlaced,
                     bool damaged_text) {
    const uint32_t channels = colour_type == 6 ? 4 : 3;
    const uint64_t sample_bytes = channels * depth / 8;
    uint64_t row_bytes = 1 + side * sample_bytes;
    uint64_t rows = side;
    if (interlaced) {
        // The seven passes' rows, filter bytes included, are all zero bytes: one run of their total length.
        const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
        const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        uint64_t total = 0;
        for (int p = 0; p < 7; ++p) {
            total += (1 + (side - x0[p] + dx[p] - 1) / dx[p] * sample_bytes) * ((side - y0[p] + dy[p] - 1) / dy[p]);
        }
        row_bytes = total;
        rows = 1;
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    append_be32(header, side);
    append_be32(header, side);
    header += std::string{char(depth), char(colour_type), 0, 0, char(interlaced ? 1 : 0)};
    append_chunk(png, "IHDR", header);
    if (damaged_text) append_chunk(png, "tEXt", std::string("Comment") + '\0' + "words", true);
    append_chunk(png, "IDAT", zero_rows_deflated(row_bytes, rows));
    append_chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

void write_run_length_bmp(const std::string& path, int32_t side) {
    std::string bmp(14 + 40 + 1024, '\0');
    const auto put32 = [&bmp](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(10, 14 + 40 + 1024);
    put32(14, 40);
    put32(18, uint32_t(side));
    put32(22, uint32_t(side));
    bmp[26] = 1;
    bmp[28] = 8;
    put32(30, 1);  // RLE8
    put32(46, 256);
    bmp += std::string{0, 1};  // end of bitmap: every texel index 0
    put32(2, uint32_t(bmp.size()));
    std::ofstream(path, std::ios::binary) << bmp;
}

// A PNG of a few dozen bytes declaring side x side RGBA texels whose image data is three bytes of a stream.
void write_short_stream_png(const std::string& path, uint32_t side) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    append_be32(header, side);
    append_be32(header, side);
    header += std::string{8, 6, 0, 0, 0};
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", "\x78\x9c\x63");
    append_chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

const std::string& undecoded_files() {
    static const std::string root = [] {
        const fs::path folder = fs::temp_directory_path() / ("sheetcook_bench_probe_" + std::to_string(getpid()));
        fs::create_directories(folder);
        write_blank_png((folder / "interlaced.png").string(), 4096, 8, 6, true, false);
        write_blank_png((folder / "sixteen.png").string(), 4096, 16, 2, false, false);
        write_blank_png((folder / "damaged_text.png").string(), 4096, 8, 6, false, true);
        write_run_length_bmp((folder / "run_length.bmp").string(), 4096);
        write_short_stream_png((folder / "short_stream.png").string(), 16384);
        return folder.string();
    }();
    return root;
}

// Indexing the five files (the last is left out): wall time, the peak memory of the process afterwards (MB) and the
// texels handed to a decoder.
void BM_IndexUndecodedFiles(benchmark::State& state) {
    ScopedLogCapture capture;
    size_t found = 0;
    const int64_t decoded_before = texels_decoded_for_sizes();
    ProcessClock clock;
    for (auto _ : state) {
        TextureIndex index(undecoded_files());
        found = index.textures().size();
    }
    clock.report(state);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["textures"] = double(found);
    state.counters["texels_decoded"] = double(texels_decoded_for_sizes() - decoded_before);
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
    fs::remove_all(undecoded_files());
}

void BM_Pack(benchmark::State& state) {
    ScopedLogCapture capture;
    Mounted mounted;
    CountingBaker baker;
    ProcessClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        clock.pause();
        TextureIndex index(tree().textures());
        index.build();
        XMLDocument document;
        document.load(vfs_path_for(tree().set_file()));
        baker = CountingBaker();
        const SetBackends backends = atlases_only(baker);
        state.ResumeTiming();
        clock.resume();
        read_set_node(SetDefinition(), document, index, tree().output(), RunOptions(), backends);
    }
    clock.report(state);
    state.counters["atlases"] = double(baker.atlases);
    state.counters["packed"] = double(baker.textures);
}

// Loads the textures of every atlas of the run as its bake does, with their mip chains, and fills the atlas chain;
// nothing is composed or saved. Packing the atlases (BM_Pack) is timed with it.
class LoadingBaker : public AtlasBaker {
public:
    void bake(Atlas& atlas, const BakeParams& params) override {
        atlas.adjust_tiling();
        atlas.shrink();
        const int32_t levels =
            atlas_level_count(params.nr_mips, atlas.width(), atlas.height(), params.atlas_name, params.options);
        PlacedTextures textures;
        const MipChain images = create_atlas_images(atlas, levels, textures, params.options);
        for (const LoadedTexture& texture : textures) {
            loaded_levels += int64_t(texture.images().size());
        }
    }
    int64_t loaded_levels = 0;
};

void BM_LoadAndMips(benchmark::State& state) {
    ScopedLogCapture capture;
    Mounted mounted;
    TextureIndex index(tree().textures());
    index.build();
    XMLDocument document;
    document.load(vfs_path_for(tree().set_file()));
    LoadingBaker baker;
    const SetBackends backends = atlases_only(baker);
    ProcessClock clock;
    for (auto _ : state) {
        baker.loaded_levels = 0;
        read_set_node(SetDefinition(), document, index, tree().output(), RunOptions(), backends);
    }
    clock.report(state);
    state.counters["levels"] = double(baker.loaded_levels);
    state.counters["texels"] = double(tree().texels());
}

void BM_CompressAndSave(benchmark::State& state) {
    ScopedLogCapture capture;
    const bool dxt = state.range(0) != 0;
    const int32_t side = 2048;
    MipChain chain;
    chain.push_back(allocate_bitmap(side, side));
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            uint8_t* t = texel(chain[0].get(), x, y);
            t[0] = uint8_t(x);
            t[1] = uint8_t(y);
            t[2] = uint8_t((x ^ y) >> 3);
            t[3] = 255;
        }
    }
    if (dxt) build_mip_chain(chain, mip_level_count(side, side), MipFilter::BOX);
    const std::string path = tree().output() + (dxt ? "atlas.dds" : "atlas.png");
    fs::create_directories(tree().output());
    ProcessClock clock;
    for (auto _ : state) {
        save_image(chain, dxt ? AtlasFormat::AF_DXT5 : AtlasFormat::AF_A8R8G8B8,
                   dxt ? TextureFileFormat::DDS : TextureFileFormat::PNG, path);
    }
    clock.report(state);
    state.SetLabel(dxt ? "2048x2048 DXT5 with mips" : "2048x2048 PNG");
}

// Reading the sets of a definition file, with back ends that do nothing, over T tiny texture files: C autofill sets
// of one texture each (args T, C, 0), or C sibling sets each naming the folder of the T files as their texture root
// (args T, C, 1). Both the processed sets and the reading of every set's sources are timed; the status reads of the
// index are counted. The tree is written for each pair and removed after.
void BM_SetReading(benchmark::State& state) {
    const int textures = int(state.range(0)), sets = int(state.range(1));
    const bool sibling_roots = state.range(2) != 0;
    const fs::path root = fs::temp_directory_path() / ("sheetcook-bench-sets-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (int i = 0; i < textures; ++i) {
        std::string file = sibling_roots ? "t/x" : (i == 0 ? "lm/l" : "other/o");
        file += std::to_string(i);
        file += ".tga";
        fs::create_directories((root / file).parent_path());
        write_tga((root / file).string(), 2, 2, uint32_t(i));
    }
    std::string xml = "<root>";
    for (int i = 0; i < sets; ++i) {
        xml += "<atlas name=\"a" + std::to_string(i) + "\"";
        xml += sibling_roots ? " textures_root=\"t\"><x name=\"x0\"/></atlas>" : " autofill=\"lm\"/>";
    }
    xml += "</root>";
    XMLDocument document;
    document.parse_text(xml);
    // Past the clock tick of the tree's last change, as a tree that is not being written is.
    ::sleep(1);
    Mounted mounted;
    ScopedLogCapture capture;
    SetBackends nothing;
    nothing.pack_single_atlas = nothing.pack_split_atlases =
        nothing.bake_texture_set = [](SetDefinition&, const std::string&, const RunOptions&) {};
    const IndexWork before = index_work();
    ProcessClock clock;
    for (auto _ : state) {
        TextureIndex index(root.string() + "/");
        read_sources_of_every_set(document, index, [](const SourcePath&) {});
        read_set_node(SetDefinition(), document, index, root.string() + "/out/", RunOptions(), nothing);
    }
    clock.report(state);
    const double runs = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["statuses"] = double(index_work().statuses - before.statuses) / runs;
    fs::remove_all(root);
}

// Times whole runs of the generator with these arguments; the index's work per run is reported beside the time.
void time_runs(benchmark::State& state, int argc, const char* argv[]) {
    const RunBackends backends = make_run_backends();
    int code = 0;
    const IndexWork before = index_work();
    ProcessClock clock;
    for (auto _ : state) {
        std::ostringstream output;
        std::istringstream input;
        code = run_generator(argc, argv, backends.sets, output, input);
    }
    clock.report(state);
    report_index_work(state, before);
    state.counters["exit_code"] = code;
}

void BM_WholeRun(benchmark::State& state) {
    const std::string textures = tree().textures(), sets = tree().set_file(), out = tree().output() + "run";
    const char* argv[] = {"sheetcook", textures.c_str(), sets.c_str(), out.c_str()};
    time_runs(state, 4, argv);
}

// The start of a run on the tree: the index, the look ahead at every set's files and the reading of the sets, with a
// pattern no set matches, so that nothing is packed or baked. The index's work is counted per run.
void BM_RunStart(benchmark::State& state) {
    const std::string textures = tree().textures(), sets = tree().set_file(), out = tree().output() + "start";
    const char* argv[] = {"sheetcook", "-pno set has this in its name", textures.c_str(), sets.c_str(), out.c_str()};
    time_runs(state, 5, argv);
}

// Whole runs over top-level atlases of 10 tiny TGA textures each that alternate with groups changing the texture
// root to a folder below it (arg: the number of atlases), so that every other set changes the root back. The work
// of the index is counted per run: listings and probes should stay one per folder and per file.
void BM_AlternatingRoots(benchmark::State& state) {
    const int sets = int(state.range(0));
    const fs::path root = fs::temp_directory_path() / ("sheetcook-bench-roots-" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::string xml = "<sets>";
    for (int set = 0; set < sets; ++set) {
        const bool below = set % 2 != 0;
        std::string atlas = "<atlas name=\"a" + std::to_string(set) +
                            "\" width=\"64\" height=\"64\" file_format=\"TGA\" nr_mips=\"1\">";
        for (int i = 0; i < 10; ++i) {
            const std::string name = "s" + std::to_string(set) + "_" + std::to_string(i);
            const fs::path file = root / "textures" / (below ? "g" : "") / (name + ".tga");
            fs::create_directories(file.parent_path());
            write_tga(file.string(), 16, 16, uint32_t(set * 10 + i));
            atlas += "<t name=\"" + name + "\"/>";
        }
        atlas += "</atlas>";
        xml += below ? "<group textures_root=\"g\">" + atlas + "</group>" : atlas;
    }
    std::ofstream((root / "sets.xml").string()) << xml << "</sets>";
    // Past the clock tick of the tree's last change, as a tree that is not being written is.
    ::sleep(1);
    const std::string textures = (root / "textures").string() + "/", set_file = (root / "sets.xml").string(),
                      out = (root / "out").string() + "/";
    const char* argv[] = {"sheetcook", textures.c_str(), set_file.c_str(), out.c_str()};
    time_runs(state, 4, argv);
    fs::remove_all(root);
}

// One group of small files in one folder, written beside their targets and put in place together: the cost per
// file should not grow with the size of the group.
void BM_PublishGroup(benchmark::State& state) {
    const auto files = static_cast<int>(state.range(0));
    const fs::path folder = fs::temp_directory_path() / ("sheetcook-bench-group-" + std::to_string(::getpid()));
    ProcessClock clock;
    bool committed = false;
    for (auto _ : state) {
        clock.pause();
        fs::remove_all(folder);
        fs::create_directories(folder);
        clock.resume();
        PublishTogether group;
        for (int i = 0; i < files; ++i) {
            PartialFile file((folder / ("texture" + std::to_string(i) + ".dds")).string());
            file.write("dds", 3);
            file.publish();
        }
        std::string_view failed;
        committed = group.commit(failed);
    }
    clock.report(state);
    state.counters["committed"] = committed ? 1 : 0;
    fs::remove_all(folder);
}

BENCHMARK(BM_Index)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexUndecodedFiles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadAndMips)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompressAndSave)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunStart)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AlternatingRoots)->Arg(100)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PublishGroup)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SetReading)
    ->Args({2000, 200, 0})
    ->Args({4000, 400, 0})
    ->Args({2000, 200, 1})
    ->Args({4000, 400, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace sheetcook

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    sheetcook::tree();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
