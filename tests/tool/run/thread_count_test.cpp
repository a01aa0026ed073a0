// Whole runs in this process with one image worker and with several: every file written, the console output and
// the exit code must be the same, whether the run succeeds, a texture of many fails to load, or an atlas's files
// cannot be written while later atlases are being made.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process_runner.h"
#include "run_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"
#include "tool/image/parallel_bands.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

struct RunResult {
    int exit_code = 0;
    std::string output;
    std::map<std::string, std::vector<uint8_t>> files;  // every regular file below the output root, by relative path
};

class ThreadCount : public ::testing::Test {
protected:
    void TearDown() override { set_image_worker_count(0); }

    // A tree of textures of many sizes (with a few that ask for stored mips they lack, which warns, and a few too
    // large for their set, which are errors) in two folders, and sets that split them over several DXT5 and PNG
    // atlases, with a texture set between them.
    void write_tree() {
        fs::create_directories(dir_.path() / "tex" / "a");
        fs::create_directories(dir_.path() / "tex" / "b");
        const uint32_t sides[] = {8, 16, 16, 32, 32, 32, 64, 64, 128};
        for (uint32_t i = 0; i < 36; ++i) {
            const uint32_t width = sides[(i * 7) % std::size(sides)];
            const uint32_t height = sides[(i * 5 + 3) % std::size(sides)];
            const std::string folder = i % 2 == 0 ? "tex/a/" : "tex/b/";
            const char* extension = i % 3 == 0 ? ".tga" : ".png";
            write_texture(dir_.file(folder + "t" + std::to_string(i) + extension), width, height, i);
        }
        // Files the index leaves out with a warning, and names found twice, warned about in scan order.
        for (const char* name : {"tex/a/cut.png", "tex/b/cut2.png", "tex/b/t0.png"}) {
            write_texture(dir_.file(name), 16, 16, 99);
        }
        for (const char* name : {"tex/a/cut.png", "tex/b/cut2.png"}) {
            std::vector<uint8_t> bytes = read_bytes(dir_.file(name));
            bytes.resize(bytes.size() - 20);
            write_bytes(dir_.file(name), bytes);
        }
        write_sets("");
    }

    void write_sets(const std::string& extra) {
        std::ofstream(dir_.file("sets.xml"))
            << "<root category=\"c\">\n"
               "  <atlas name=\"dxt\" autofill=\"a\" width=\"128\" height=\"128\" texel_format=\"AF_DXT5\"\n"
               "         pad_texels_u=\"2\" pad_texels_v=\"2\"/>\n"
               "  <texture_set name=\"ts\" texel_format=\"AF_DXT1\"><t name=\"t3\"/><t name=\"t4\" "
               "mip_filter=\"KEEP\"/></texture_set>\n"
               "  <atlas name=\"flat\" autofill=\"b\" width=\"128\" height=\"128\" file_format=\"PNG\" "
               "nr_mips=\"1\"/>\n"
               "  <atlas name=\"kept\" width=\"256\" height=\"256\" mip_filter=\"KEEP\" pad_texels_u=\"1\">\n"
               "    <t name=\"t5\"/><t name=\"t6\" rotation=\"90\"/><t name=\"t7\" width=\"16\" height=\"8\"/>"
               "<t name=\"t9\"/>\n"
               "  </atlas>\n"
            << extra << "</root>\n";
    }

    // prepare: called once the output root of the previous run is gone.
    RunResult run(unsigned workers, const std::vector<std::string>& switches,
                  const std::function<void()>& prepare = {}) {
        set_image_worker_count(workers);
        fs::remove_all(dir_.path() / "out");
        if (prepare) {
            prepare();
        }
        std::vector<std::string> arguments = {"sheetcook"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        for (const char* name : {"tex", "sets.xml", "out"}) {
            arguments.push_back(dir_.file(name));
        }
        RunResult result;
        result.exit_code = run_in_process(arguments, result.output);
        for (const std::string& name : regular_files_below(dir_.path() / "out")) {
            result.files[name] = read_bytes((dir_.path() / "out" / name).string());
        }
        return result;
    }

    // The run with one worker against runs with several, for each set of switches.
    void expect_same_runs(const std::vector<std::vector<std::string>>& switch_sets, int exit_code,
                          const std::function<void()>& prepare = {}) {
        for (const std::vector<std::string>& switches : switch_sets) {
            const RunResult one = run(1, switches, prepare);
            EXPECT_EQ(one.exit_code, exit_code) << one.output;
            for (const unsigned workers : {3u, 8u}) {
                const RunResult several = run(workers, switches, prepare);
                SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(switches.size()) + " switches");
                EXPECT_EQ(several.exit_code, one.exit_code);
                EXPECT_EQ(several.output, one.output);
                EXPECT_EQ(several.files.size(), one.files.size());
                for (const auto& [name, bytes] : one.files) {
                    const auto found = several.files.find(name);
                    ASSERT_NE(found, several.files.end()) << name;
                    EXPECT_TRUE(found->second == bytes) << name << " differs";
                }
            }
        }
    }

    TempDir dir_;
};

TEST_F(ThreadCount, RunsGiveTheSameFilesAndOutputOnAnyNumberOfThreads) {
    write_tree();
    expect_same_runs({{"-v", "-d"}, {"-v", "-d", "-draft", "-c", "-tag_mips", "-b"}}, 3);
    // The run did split its sets, warned for every texture without the stored mips it asked for, and for the files
    // the index left out.
    const RunResult result = run(8, {"-v", "-d"});
    EXPECT_EQ(result.files.count("dxt/atlas1/atlas.dds"), 1u) << result.output;
    EXPECT_EQ(result.files.count("flat/atlas1/atlas.png"), 1u) << result.output;
    EXPECT_TRUE(contains(result.output, "KEEP specified as mip filter for")) << result.output;
    EXPECT_TRUE(contains(result.output, "Failure getting info for file ")) << result.output;
    EXPECT_TRUE(contains(result.output, "Texture name collision between")) << result.output;
}

TEST_F(ThreadCount, ATextureOfManyThatFailsIsReportedAsWithOneThread) {
    write_tree();
    // Two textures of many in one atlas or texture set cannot be resized as asked: the first of them in placement or
    // set order is the one named, only what the textures before it logged is shown, and nothing of the set is written.
    std::string textures;
    for (int i = 10; i < 30; ++i) {
        textures += "<t name=\"t" + std::to_string(i) + "\"" + (i == 17 || i == 24 ? " width=\"4\"" : "") + "/>";
    }
    for (const std::string element : {"atlas", "texture_set"}) {
        SCOPED_TRACE(element);
        write_sets("  <" + element + " name=\"broken\" width=\"1024\" height=\"1024\" mip_filter=\"KEEP\">" + textures +
                   "</" + element + ">\n");
        expect_same_runs({{"-v", "-d"}}, 1);
        const RunResult result = run(8, {"-v", "-d"});
        EXPECT_TRUE(contains(result.output, "Failure: Texture resizing must be specified for both width and height; "))
            << result.output;
        EXPECT_EQ(result.files.count("kept/atlas.dds"), 1u);
        std::set<std::string> broken;
        for (const auto& [name, bytes] : result.files) {
            EXPECT_EQ(name.find("partial"), std::string::npos) << name;
            if (name.rfind("broken/", 0) == 0) broken.insert(name);
        }
        EXPECT_EQ(broken, std::set<std::string>{});
    }
}

TEST_F(ThreadCount, AnAtlasThatCannotBeWrittenEndsTheRunAsWithOneThread) {
    write_tree();
    // A texture set after the atlases is made while their saves go on.
    write_sets(
        "  <atlas name=\"late\" autofill=\"b\" width=\"128\" height=\"128\" file_format=\"PNG\"/>\n"
        "  <texture_set name=\"after\" file_format=\"TGA\"><t name=\"t3\"/><t name=\"t8\"/></texture_set>\n");
    const RunResult clean = run(8, {});
    EXPECT_EQ(clean.exit_code, 3) << clean.output;
    ASSERT_EQ(clean.files.count("late/atlas2/atlas.png"), 1u) << "the late set has a third atlas";
    EXPECT_EQ(clean.files.count("after/t8.tga"), 1u);

    // The second atlas's folder is taken by a file; the atlases after it are made while its save runs.
    const auto block = [this] {
        fs::create_directories(dir_.path() / "out" / "late");
        write_bytes(dir_.file("out/late/atlas1"), {1, 2, 3});
    };
    expect_same_runs({{"-v", "-d"}, {}}, 1, block);
    const RunResult result = run(8, {"-v", "-d"}, block);
    EXPECT_TRUE(contains(result.output, "Failure: Failure creating folder ")) << result.output;
    EXPECT_EQ(result.files.count("late/atlas0/atlas.png"), 1u);
    for (const auto& [name, bytes] : result.files) {
        EXPECT_EQ(name.find("partial"), std::string::npos) << name;
        EXPECT_EQ(name.rfind("late/atlas2/", 0), std::string::npos) << name << " after the failed atlas";
        EXPECT_EQ(name.rfind("after/", 0), std::string::npos) << name << " after the failed atlas";
    }
}

// The executable on a given number of image workers, with its address space limited to `mib` MiB as `ulimit -v`
// limits it, verbose, writing below "out", which is removed once read.
RunResult run_limited(unsigned workers, unsigned mib, const TempDir& dir) {
    ProcessOptions options;
    options.before_start = [mib](int child) {
        const rlimit limit{rlim_t{mib} << 20, rlim_t{mib} << 20};
        ASSERT_EQ(::prlimit(child, RLIMIT_AS, &limit, nullptr), 0);
    };
    ::setenv("SHEETCOOK_WORKERS", std::to_string(workers).c_str(), 1);
    const ProcessResult ended =
        run_process(SHEETCOOK_WORKERS_EXECUTABLE, {"-v", "tex", "sets.xml", "out"}, dir.path().string(), options);
    ::unsetenv("SHEETCOOK_WORKERS");
    RunResult result;
    result.exit_code = ended.exit_code;
    result.output = after_notices(ended.output);
    for (const std::string& name : regular_files_below(dir.path() / "out")) {
        result.files[name] = read_bytes((dir.path() / "out" / name).string());
    }
    fs::remove_all(dir.path() / "out");
    return result;
}

// Under a limit on the address space, a run on eight threads ends as the run on one thread ends: two 1024 x 1024
// atlases of eight 512 x 512 textures, which one thread makes under 50 MiB, at twice and three times that limit, where
// the threads' own heaps of the C library's (64 MiB each, reserved at once) and stacks would run out.
TEST(ThreadCountUnderALimit, ARunOnEightThreadsEndsAsOnOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any limit could give";
#else
    TempDir dir;
    fs::create_directories(dir.path() / "tex" / "lm");
    for (uint32_t i = 0; i < 8; ++i) write_tga(dir.file("tex/lm/t" + std::to_string(i) + ".tga"), 512, 512, i);
    std::ofstream(dir.file("sets.xml"))
        << R"(<root><atlas name="a" autofill="lm" width="1024" height="1024" texel_format="AF_DXT5"/></root>)";
    for (const unsigned mib : {100u, 150u}) {
        const RunResult one = run_limited(1, mib, dir);
        EXPECT_EQ(one.exit_code, 0) << mib << " MiB: " << one.output;
        const RunResult eight = run_limited(8, mib, dir);
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        EXPECT_EQ(eight.exit_code, one.exit_code) << eight.output;
        EXPECT_EQ(eight.output, one.output);
        EXPECT_EQ(eight.files, one.files);
    }
#endif
}

}  // namespace
}  // namespace sheetcook
