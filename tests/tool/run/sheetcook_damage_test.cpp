// Runs the real sheetcook executable where things go wrong around it: outputs that cannot be written whole,
// texture files that lie about their contents, side files that do not load and texture roots that are not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "process_runner.h"
#include "run_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"
#include "tool/bake/background_saves.h"
#include "tool/image/fi_bitmap.h"
#include "tool/image/image_saver.h"
#include "tool/image/parallel_bands.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

class SheetcookDamage : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& arguments) {
        ProcessResult result = run_process(SHEETCOOK_EXECUTABLE, arguments, dir_.path().string());
        result.output = after_notices(result.output);
        return result;
    }
    // Runs with the address space limited to `mib` MiB, the way a large texture meets a machine without the
    // memory for it.
    ProcessResult run_with_memory_limit(unsigned mib, const std::vector<std::string>& arguments) {
        std::vector<std::string> shell{"-c", "ulimit -v " + std::to_string(mib * 1024) + "; exec \"$0\" \"$@\"",
                                       SHEETCOOK_EXECUTABLE};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        ProcessResult result = run_process("/bin/sh", shell, dir_.path().string());
        result.output = after_notices(result.output);
        return result;
    }
    // Runs with files limited to `kib` KiB, the way a full disk or a quota stops a write part-way; the signal
    // such a write raises is ignored, so the write itself fails.
    ProcessResult run_with_file_limit(unsigned kib, const std::vector<std::string>& arguments) {
        std::vector<std::string> shell{
            "-c", "trap '' XFSZ; ulimit -f " + std::to_string(kib * 2) + "; exec \"$0\" \"$@\"", SHEETCOOK_EXECUTABLE};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        ProcessResult result = run_process("/bin/sh", shell, dir_.path().string());
        result.output = after_notices(result.output);
        return result;
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_.file(name)) << text; }
    std::string path(const std::string& name) { return dir_.file(name); }
    // Every file below out, by name, with its bytes.
    std::map<std::string, std::string> output_files() {
        std::map<std::string, std::string> bytes;
        for (const std::string& name : regular_files_below(dir_.path() / "out"))
            bytes[name] = read_file(path("out/" + name));
        return bytes;
    }

    ScratchDir dir_;
};

TEST_F(SheetcookDamage, AnOutputCutShortFailsTheRunAndLeavesNoFileBehind) {
    // 64 x 64 texels are 16 KiB uncompressed in every format below, four times the limit.
    write_tga(path("tex/big.tga"), 64, 64);
    for (const char* format : {"TGA", "BMP", "DDS"}) {
        for (const char* element : {"atlas", "texture_set"}) {
            SCOPED_TRACE(std::string(format) + " " + element);
            fs::remove_all(dir_.path() / "out");
            write("sets.xml", std::string("<") + element + " name=\"s\" width=\"64\" height=\"64\" nr_mips=\"1\"" +
                                  " file_format=\"" + format + "\"><t name=\"big\"/></" + element + ">");
            const ProcessResult result = run_with_file_limit(4, {"tex", "sets.xml", "out"});
            EXPECT_EQ(result.exit_code, 1) << result.output;
            EXPECT_TRUE(contains(result.output, "Failure: Error saving image to file out/s/")) << result.output;
            // Neither a cut image nor its unfinished copy, nor a mapping or list naming it.
            EXPECT_EQ(regular_files_below(dir_.path() / "out"), std::set<std::string>{});
        }
    }
    // Without the limit the same runs write their files.
    const ProcessResult free = run({"tex", "sets.xml", "out"});
    EXPECT_EQ(free.exit_code, 0) << free.output;
    EXPECT_EQ(regular_files_below(dir_.path() / "out"), (std::set<std::string>{"s/big.dds", "s/tdb_texture_set.xml"}));
}

// An encoder that runs out of memory part-way fails its save as a whole: the previous run's files stay, all of them,
// and the run says why.
TEST_F(SheetcookDamage, AnEncoderOutOfMemoryKeepsThePreviousFiles) {
    write_tga(path("tex/t1.tga"), 32, 32, 1);
    write_tga(path("tex/t2.tga"), 16, 16, 2);
    const std::vector<std::string> arguments = {"sheetcook", path("tex"), path("sets.xml"), path("out")};
    for (const char* format : {"PNG", "TGA", "BMP"}) {
        for (const char* element : {"atlas", "texture_set"}) {
            SCOPED_TRACE(std::string(format) + " " + element);
            const std::string open =
                std::string("<") + element + " name=\"s\" width=\"64\" height=\"64\" file_format=\"" + format + "\">";
            const std::string close = std::string("</") + element + ">";
            fs::remove_all(dir_.path() / "out");
            write("sets.xml", open + R"(<t name="t1" width="16" height="16"/>)" + close);
            std::string output;
            ASSERT_EQ(run_in_process(arguments, output), 0) << output;
            const std::map<std::string, std::string> before = output_files();
            write("sets.xml", open + R"(<t name="t1"/><t name="t2"/>)" + close);
            // Below what the headers alone take.
            limit_encoder_bytes(64);
            const int exit_code = run_in_process(arguments, output);
            limit_encoder_bytes(0);
            EXPECT_EQ(exit_code, 1) << output;
            EXPECT_TRUE(contains(output, "Failure: Error saving image to file " + path("out/s/"))) << output;
            EXPECT_TRUE(contains(output, ": out of memory (set s)")) << output;
            EXPECT_EQ(output_files(), before);
        }
    }
}

// FreeImage hands back a bitmap without its metadata table when that allocation fails, and would crash releasing it.
// Wherever the run meets one (the probe of a PNG, its load, a conversion, a mip level, an atlas), the run ends on
// out of memory, names the file it was working on, and the previous run's files stay.
TEST_F(SheetcookDamage, ABitmapFreeImageMadeWithoutItsTablesEndsTheRunAndKeepsThePreviousFiles) {
    write_png(path("tex/t1.png"), 32, 32, 1);
    write_png(path("tex/t2.png"), 16, 16, 2);
    const std::vector<std::string> arguments = {"sheetcook", path("tex"), path("sets.xml"), path("out")};
    for (const char* element : {"atlas", "texture_set"}) {
        const std::string open = std::string("<") + element + R"( name="s" width="64" height="64" file_format="PNG">)";
        const std::string close = std::string("</") + element + ">";
        const bool atlas = std::string(element) == "atlas";
        const std::string set = atlas ? "" : " (set s)";
        // The bitmaps the run makes, in order: two probes (side by side: either texture's may be the nth), the first
        // texture's load and levels, ..., the atlas.
        struct Row {
            int64_t nth;
            std::vector<std::string> messages;  // one of them
        };
        const std::vector<std::string> probes = {"Out of memory getting info for file " + path("tex/t1.png"),
                                                 "Out of memory getting info for file " + path("tex/t2.png")};
        std::vector<Row> rows = {{1, probes}, {2, probes}};
        for (int64_t nth = 3; nth <= 6; ++nth) {
            rows.push_back({nth, {"Out of memory loading texture " + path("tex/t1.png") + set}});
        }
        if (atlas) rows.push_back({16, {"Out of memory making " + path("out/s/atlas.png") + " (set s)"}});
        for (const auto& [nth, messages] : rows) {
            SCOPED_TRACE(std::string(element) + " bitmap " + std::to_string(nth));
            fs::remove_all(dir_.path() / "out");
            write("sets.xml", open + R"(<t name="t1" width="16" height="16"/>)" + close);
            std::string output;
            ASSERT_EQ(run_in_process(arguments, output), 0) << output;
            const std::map<std::string, std::string> before = output_files();
            write("sets.xml", open + R"(<t name="t1"/><t name="t2"/>)" + close);
            fail_bitmap_table_at(nth);
            const int exit_code = run_in_process(arguments, output);
            fail_bitmap_table_at(0);
            EXPECT_EQ(exit_code, 1) << output;
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&output](const std::string& message) {
                return contains(output, "Failure: " + message + "\n");
            })) << output;
            EXPECT_EQ(output_files(), before);
        }
    }
}

// A texture of a set that fails before its work starts (no memory for the record of its log) still hands on its
// turn: the textures after it, which wait for it to claim their files in order, stop, and the run ends on the failure,
// which names the texture and its set. A probe of a texture's header that fails so ends the run naming the texture.
// Whether a later texture is already waiting when one fails depends on the threads, so each texture fails a few times.
TEST_F(SheetcookDamage, ASetTextureThatFailsBeforeItStartsEndsTheRun) {
    const std::vector<std::string> names = {"t1", "t2", "t3", "t4"};
    for (const std::string& name : names) write_png(path("tex/" + name + ".png"), 16, 16, 1);
    const std::vector<std::string> arguments = {"sheetcook", path("tex"), path("sets.xml"), path("out")};
    write("sets.xml", R"(<texture_set name="s" file_format="PNG"><t name="t1"/></texture_set>)");
    std::string output;
    ASSERT_EQ(run_in_process(arguments, output), 0) << output;
    const std::map<std::string, std::string> before = output_files();
    std::string textures;
    for (const std::string& name : names) textures += "<t name=\"" + name + "\"/>";
    write("sets.xml", R"(<texture_set name="s" file_format="PNG">)" + textures + "</texture_set>");
    set_image_worker_count(4);
    // The first items probe the textures, two for each; the set's textures come after them.
    const auto probes = static_cast<int64_t>(2 * names.size());
    for (int round = 0; round < 4; ++round) {
        for (int64_t nth = 1; nth <= probes + static_cast<int64_t>(names.size()); ++nth) {
            SCOPED_TRACE("item " + std::to_string(nth));
            fail_item_recording_at(nth);
            std::packaged_task<int()> task([&] { return run_in_process(arguments, output); });
            std::future<int> exit_code = task.get_future();
            std::thread run(std::move(task));
            if (exit_code.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                // The run cannot be ended from here, nor the process left normally while a pool thread waits.
                std::fprintf(stderr, "the run with item %lld short of memory did not end\n",
                             static_cast<long long>(nth));
                std::_Exit(1);
            }
            run.join();
            fail_item_recording_at(0);
            EXPECT_EQ(exit_code.get(), 1) << output;
            // Which texture's item is the nth to start depends on the threads.
            EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                const std::string texture = path("tex/" + name + ".png");
                return contains(output, nth <= probes
                                            ? "Failure: Out of memory getting info for file " + texture + "\n"
                                            : "Failure: Out of memory loading texture " + texture + " (set s)\n");
            })) << output;
            EXPECT_EQ(output_files(), before);
        }
    }
    set_image_worker_count(0);
}

// An atlas saved on a thread of its own whose thread finds no memory for the record of its log ends the run naming
// that atlas and its set, as a save short of memory does; the atlases before it are in place, and its files and those
// after it stay as the previous run left them.
TEST_F(SheetcookDamage, AnAtlasSaveWithoutMemoryNamesTheAtlas) {
    write_png(path("tex/t1.png"), 16, 16, 1);
    write_png(path("tex/t2.png"), 16, 16, 2);
    const std::vector<std::string> arguments = {"sheetcook", path("tex"), path("sets.xml"), path("out")};
    const auto sets = [](const char* a, const char* b) {
        return std::string(R"(<sets><atlas name="a" width="32" height="32" file_format="PNG"><t name=")") + a +
               R"("/></atlas><atlas name="b" width="32" height="32" file_format="PNG"><t name=")" + b +
               R"("/></atlas></sets>)";
    };
    const std::vector<std::string> atlases = {"a", "b"};
    struct Case {
        const char* what;
        void (*fail_at)(int64_t nth);
        int workers;
    };
    const Case cases[] = {
        {"no memory for the log of a save on a thread of its own", &fail_save_recording_at, 4},
        {"no memory in a save on a thread of its own, not even for its message", &fail_save_at, 4},
        {"no memory in a save run on the run's thread, not even for its message", &fail_save_at, 1},
    };
    for (const Case& c : cases) {
        set_image_worker_count(c.workers);
        for (std::size_t failing = 0; failing < atlases.size(); ++failing) {
            SCOPED_TRACE(std::string(c.what) + ", save " + std::to_string(failing + 1));
            fs::remove_all(dir_.path() / "out");
            write("sets.xml", sets("t1", "t2"));
            std::string output;
            ASSERT_EQ(run_in_process(arguments, output), 0) << output;
            const std::map<std::string, std::string> before = output_files();
            write("sets.xml", sets("t2", "t1"));
            c.fail_at(static_cast<int64_t>(failing) + 1);
            const int exit_code = run_in_process(arguments, output);
            c.fail_at(0);
            EXPECT_EQ(exit_code, 1) << output;
            const std::string& name = atlases[failing];
            EXPECT_TRUE(contains(output, "Failure: Error saving image to file " + path("out/" + name + "/atlas.png") +
                                             ": out of memory (set " + name + ")\n"))
                << output;
            const std::map<std::string, std::string> after = output_files();
            for (std::size_t i = 0; i < atlases.size(); ++i) {
                for (const char* file : {"atlas.png", "tdb_atlas_set.xml"}) {
                    const std::string key = atlases[i] + "/" + file;
                    EXPECT_EQ(after.at(key) == before.at(key), i >= failing) << key;
                }
            }
            EXPECT_EQ(after.size(), before.size());
        }
    }
    set_image_worker_count(0);
}

TEST_F(SheetcookDamage, ATextureTooLargeForMemoryIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    // 8 MiB of blocks that decode to 64 MiB of texels, and as much again as an image.
    DdsFields huge = dds_block("DXT1", 4096, 4096, 1);
    huge.data.assign(size_t(4096 / 4) * (4096 / 4) * 8, 0);
    write_bytes(path("tex/huge.dds"), make_dds(huge));
    for (const char* element : {"atlas", "texture_set"}) {
        write("sets.xml", std::string("<") + element +
                              " name=\"s\" width=\"4096\" height=\"4096\"><t name=\"huge\"/></" + element + ">");
        const ProcessResult result = run_with_memory_limit(100, {"tex", "sets.xml", "out"});
        EXPECT_EQ(result.exit_code, 1) << element;
        // A texture set's failures name the set; an atlas's load is its packing's own.
        const std::string set = std::string(element) == "atlas" ? "" : " (set s)";
        EXPECT_EQ(result.output, "Failure: Out of memory loading texture tex/huge.dds" + set + "\n") << element;
    }
}

TEST_F(SheetcookDamage, TexturesWithTheLongestNamesAreConverted) {
    // The source's name is as long as a folder entry may be; its converted form is one letter shorter.
    const std::string name(251, 'n');
    write_tga(path("tex/" + name + ".tga"), 4, 4);
    write("sets.xml", "<texture_set name=\"s\" file_format=\"PNG\"><t name=\"" + name + "\"/></texture_set>");
    const ProcessResult result = run({"tex", "sets.xml", "out"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(regular_files_below(dir_.path() / "out"),
              (std::set<std::string>{"s/" + name + ".png", "s/tdb_texture_set.xml"}));
}

TEST_F(SheetcookDamage, AMappingOrListThatCannotBeWrittenLeavesNoUnfinishedCopy) {
    write_tga(path("tex/t.tga"), 8, 8);
    const std::pair<const char*, const char*> cases[] = {
        {R"(<atlas name="s" width="8" height="8"><t name="t"/></atlas>)", "s/tdb_atlas_set.xml"},
        {R"(<texture_set name="s"><t name="t"/></texture_set>)", "s/tdb_texture_set.xml"},
    };
    for (const auto& [xml, mapping] : cases) {
        fs::remove_all(dir_.path() / "out");
        fs::create_directories(dir_.path() / "out" / mapping);  // a folder where the file belongs
        write("sets.xml", xml);
        const ProcessResult result = run({"tex", "sets.xml", "out"});
        EXPECT_EQ(result.exit_code, 1) << xml;
        EXPECT_EQ(result.output, "Failure: Failure writing out/" + std::string(mapping) +
                                     ": the file cannot be written (Is a directory) (set s)\n");
        for (const std::string& file : regular_files_below(dir_.path() / "out")) {
            EXPECT_FALSE(contains(file, ".partial")) << file;
        }
    }
}

TEST_F(SheetcookDamage, BitmapsWithoutAllTheirRowsAreSkippedWithAWarning) {
    write_bmp(path("tex/lm/good.bmp"), 16, 16);
    // Cut off half-way through the rows.
    write_bmp(path("tex/lm/cut.bmp"), 16, 16);
    fs::resize_file(path("tex/lm/cut.bmp"), fs::file_size(path("tex/lm/cut.bmp")) / 2);
    // Whole, but its rows are said to start far beyond the end of the file.
    write_bmp(path("tex/lm/far.bmp"), 16, 16);
    {
        std::fstream far(path("tex/lm/far.bmp"), std::ios::in | std::ios::out | std::ios::binary);
        far.seekp(10);
        const char offset[4] = {0, 0, 0, 0x10};
        far.write(offset, 4);
    }
    write("sets.xml", R"(<atlas name="lm" autofill="lm" width="32" height="32" nr_mips="1"/>)");
    const ProcessResult result = run({"-v", "tex", "sets.xml", "out"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "Failure getting info for file tex/lm/cut.bmp: the file holds 539 bytes, "
                         "its header describes 1078\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output,
                         "Failure getting info for file tex/lm/far.bmp: the file holds 1078 bytes, "
                         "its header describes 268436480\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "Baked atlas lm/atlas0, ")) << result.output;
    EXPECT_TRUE(contains(result.output, "% used (1 textures)\n")) << result.output;
    EXPECT_FALSE(contains(result.output, "atlas1")) << result.output;
}

// A PNG whose image data is split by another chunk has a sound header but does not load: it is left out of an
// autofilled atlas with a warning, as a PNG cut short is, and the run goes on.
TEST_F(SheetcookDamage, PngsWhoseImageDataIsSplitAreSkippedWithAWarning) {
    write_png(path("tex/lm/good.png"), 16, 16);
    PngFields fields;
    fields.width = 16;
    fields.height = 16;
    fields.rows.resize(16 * (1 + 16 * 4), 0x40);
    for (std::size_t y = 0; y < 16; ++y) {
        fields.rows[y * (1 + 16 * 4)] = 0;  // no filter
    }
    const Bytes whole = make_png(fields);
    // The signature and the header chunk, then the one image data chunk's length, type, data and CRC.
    const std::size_t data_size =
        std::size_t{whole[33]} << 24 | std::size_t{whole[34]} << 16 | std::size_t{whole[35]} << 8 | whole[36];
    const Bytes data(whole.begin() + 41, whole.begin() + 41 + static_cast<std::ptrdiff_t>(data_size));
    Bytes split(whole.begin(), whole.begin() + 33);
    append_png_chunk(split, {"IDAT", Bytes(data.begin(), data.begin() + 10)});
    append_png_chunk(split, {"tEXt", {'a', 0, 'b'}});
    append_png_chunk(split, {"IDAT", Bytes(data.begin() + 10, data.end())});
    append_png_chunk(split, {"IEND", {}});
    write_bytes(path("tex/lm/split.png"), split);
    write("sets.xml", R"(<atlas name="lm" autofill="lm" width="32" height="32" nr_mips="1"/>)");
    const ProcessResult result = run({"-v", "tex", "sets.xml", "out"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "Failure getting info for file tex/lm/split.png: Not enough image data\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "Baked atlas lm/atlas0, ")) << result.output;
    EXPECT_TRUE(contains(result.output, "% used (1 textures)\n")) << result.output;
}

TEST_F(SheetcookDamage, PositionsFilesThatDoNotLoadCostAWarning) {
    write_tga(path("tex/lm/a.tga"), 8, 8);
    write_tga(path("tex/lm/b.tga"), 8, 8);
    // Two textures that need two atlases: the positions steer which one moves on.
    write("sets.xml", R"(<atlas name="lm" autofill="lm" width="8" height="8" autopacking_template="lightmaps"/>)");
    const std::string positions = "tex/lm/lightmap_positions.xml";
    for (const char* text : {"<root><light name=\"a\" position=\"1 2 3\"/>", "<root><light name=\"a\"></root>"}) {
        write(positions, text);
        const ProcessResult result = run({"tex", "sets.xml", "out"});
        EXPECT_EQ(result.exit_code, 0) << text;
        EXPECT_TRUE(
            contains(result.output, "There were warnings: \nFailure loading positions file " + positions + ": "))
            << result.output;
        EXPECT_EQ(regular_files_below(dir_.path() / "out").size(), 4u) << result.output;
    }
    fs::remove(path(positions));
    fs::create_directories(path(positions));
    const ProcessResult folder = run({"tex", "sets.xml", "out"});
    EXPECT_EQ(folder.exit_code, 0);
    EXPECT_EQ(folder.output,
              "There were warnings: \nFailure loading positions file " + positions + ": it is a folder\n\n");
}

// A damaged parse cache beside a positions file is passed over with a warning naming it, and the positions are
// read from the text, as for the set-definition file.
TEST_F(SheetcookDamage, ADamagedPositionsCacheIsPassedOver) {
    write_tga(path("tex/lm/a.tga"), 8, 8, 1);
    write_tga(path("tex/lm/b.tga"), 8, 8, 2);
    write("sets.xml", R"(<atlas name="lm" autofill="lm" width="8" height="8" autopacking_template="lightmaps"/>)");
    const auto atlases = [&](const std::string& out) {
        const ProcessResult result = run({"tex", "sets.xml", out});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return std::make_pair(result.output, folder_snapshot(path(out)));
    };
    // The texture nearer to the corner of all positions stays in the first atlas.
    const std::string positions = "tex/lm/lightmap_positions.xml";
    write(positions, R"(<p><t name="a" position="10 0 0"/><t name="b" position="0 0 0"/></p>)");
    const auto without_positions = atlases("plain");
    write(positions, R"(<p><t name="a" position="0 0 0"/><t name="b" position="10 0 0"/></p>)");
    const auto with_positions = atlases("text");
    ASSERT_NE(with_positions.second, without_positions.second);
    std::ofstream(path(positions + ".bin"), std::ios::binary) << std::string("XML\x01\xff\xff\xff\xff", 8);
    const auto with_damaged_cache = atlases("cached");
    EXPECT_EQ(with_damaged_cache.second, with_positions.second);
    EXPECT_EQ(with_damaged_cache.first, "There were warnings: \nIgnored the parse cache " +
                                            fs::canonical(path(positions + ".bin")).string() + " and read " +
                                            positions + " itself: it is damaged (string count too large)\n\n");
}

TEST_F(SheetcookDamage, SetDefinitionErrorsNameTheFileAsGiven) {
    fs::create_directories(dir_.path() / "tex");
    write("Defs/Broken.xml", "<root>\n<atlas name=\"a\">\n</root>");
    write("Defs/Including.xml", "<root><xi:include href=\"Broken.xml\"/></root>");
    write("Defs/Cycle.xml", "<root><xi:include href=\"Cycle.xml\"/></root>");
    for (const char* file : {"Defs/Broken.xml", "Defs/Including.xml", "Defs/Cycle.xml"}) {
        const ProcessResult result = run({"tex", file, "out"});
        EXPECT_EQ(result.exit_code, 1) << file;
        EXPECT_EQ(result.output.rfind(std::string("Failure: Failure loading set definitions from ") + file + ": ", 0),
                  0u)
            << result.output;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
}

TEST_F(SheetcookDamage, ASetDefinitionFileIsNeverTakenForOneWhoseNameDiffersInCase) {
    write_tga(path("tex/t.tga"), 8, 8);
    write("sets.xml", R"(<atlas name="lower" width="8" height="8"><t name="t"/></atlas>)");
    write("Sets.xml", R"(<atlas name="upper" width="8" height="8"><t name="t"/></atlas>)");
    const ProcessResult result = run({"tex", "Sets.xml", "out"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output.rfind("Failure: Failure loading set definitions from Sets.xml: it would be read as ", 0),
              0u)
        << result.output;
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
    // The name as stored is read as before, and so is a name in another case when it is the only such file.
    EXPECT_EQ(run({"tex", "sets.xml", "out"}).exit_code, 0);
    fs::remove(path("sets.xml"));
    EXPECT_EQ(run({"tex", "SETS.XML", "out"}).exit_code, 0);
    EXPECT_EQ(regular_files_below(dir_.path() / "out"),
              (std::set<std::string>{"lower/atlas.dds", "lower/tdb_atlas_set.xml", "upper/atlas.dds",
                                     "upper/tdb_atlas_set.xml"}));
}

TEST_F(SheetcookDamage, TextureRootsThatAreNotFoldersAreNamed) {
    write("file", "x");
    write("sets.xml", R"(<root><atlas name="lm" autofill="lm"/></root>)");
    for (const char* root : {"missing", "file"}) {
        const ProcessResult quiet = run({root, "sets.xml", "out"});
        EXPECT_EQ(quiet.exit_code, 0);
        EXPECT_EQ(quiet.output, std::string("There were warnings: \nTexture root ") + root + "/ is not a folder\n\n");
    }
    write("sets.xml", R"(<root><atlas name="a"><t name="t"/></atlas></root>)");
    const ProcessResult failed = run({"missing", "sets.xml", "out"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.output,
              "Failure: Did not find texture t referenced in set a, operation aborted. (texture root missing/ is not a "
              "folder)\n");
}

}  // namespace
}  // namespace sheetcook
