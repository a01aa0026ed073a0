// Runs the real sheetcook executable on set definitions that go wrong in ways that used to pass as success or that
// were told in the engine's own terms: skipped includes, autofill folders that are not there, outputs that land
// on one file, damaged parse caches and files that are not XML to the end.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "process_runner.h"
#include "run_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"
#include "tool/image/fi_bitmap.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

class SheetcookHostile : public ::testing::Test {
protected:
    ProcessResult run(const std::string& set_file = "sets.xml") {
        ProcessResult result = run_process(SHEETCOOK_EXECUTABLE, {"tex", set_file, "out"}, dir_.path().string());
        result.output = after_notices(result.output);
        return result;
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.file(name), std::ios::binary) << text;
    }
    std::string path(const std::string& name) { return dir_.file(name); }
    std::string read(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ScratchDir dir_;
};

// An include that was skipped loses the sets it held: an error naming the include, the file that named it and
// why, while the sets that were read are built.
TEST_F(SheetcookHostile, SkippedIncludesAreErrors) {
    write_tga(path("tex/t.tga"), 4, 4);
    write("sub/empty.xml", "");
    write("sub/entity.xml", "<a><texture_set name=\"e&nope;\"><t name=\"t\"/></texture_set></a>");
    write("sub/inner.xml", "<a><xi:include href=\"gone.xml\"/></a>");
    write("sets.xml",
          "<sets><xi:include href=\"sub/missing.xml\"/><xi:include href=\"sub/empty.xml\"/>"
          "<xi:include href=\"sub/entity.xml\"/><xi:include href=\"sub/inner.xml\"/>"
          "<texture_set name=\"kept\"><t name=\"t\"/></texture_set></sets>");
    const ProcessResult result = run();
    EXPECT_EQ(result.exit_code, 3) << result.output;
    const std::string inner = fs::canonical(path("sub/inner.xml")).string();
    EXPECT_EQ(result.output,
              "There were errors: \n"
              "Include sub/missing.xml in sets.xml was skipped: no such file\n"
              "Include sub/empty.xml in sets.xml was skipped: the file is empty\n"
              "Include sub/entity.xml in sets.xml was skipped: it could not be parsed completely\n"
              "Include gone.xml in " +
                  inner + " was skipped: no such file\n\n");
    EXPECT_TRUE(fs::exists(path("out/kept/t.dds")));
}

// An include takes the children of its file's root element: a set that is that root is read as nothing, and a
// warning names the include, the file that holds it and the element left unread, also for a file that was itself
// included. A root that is no set, and a set that a fragment selects, are read as they should be, without a word.
TEST_F(SheetcookHostile, ASetThatIsTheRootOfAnIncludedFileIsWarnedOf) {
    write_tga(path("tex/t.tga"), 4, 4);
    write("sub/atlas.xml", "<atlas name=\"a\" width=\"8\" height=\"8\"><t name=\"t\"/></atlas>");
    write("sub/set.xml", "<texture_set name=\"s\"><t name=\"t\"/></texture_set>");
    write("sub/group.xml",
          "<group><xi:include href=\"set.xml\"/><texture_set name=\"g\"><t name=\"t\"/></texture_set></group>");
    write("sets.xml",
          "<sets><xi:include href=\"sub/atlas.xml\"/><xi:include href=\"sub/group.xml\"/>"
          "<xi:include href=\"sub/set.xml#xpointer(/texture_set)\"/></sets>");
    const ProcessResult result = run();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::string group = fs::canonical(path("sub/group.xml")).string();
    const std::string left =
        " unread, since an include takes only the children of the included root: that set is "
        "not built\n";
    EXPECT_EQ(result.output,
              "There were warnings: \n"
              "Include sub/atlas.xml in sets.xml leaves its root element <atlas>" +
                  left + "Include set.xml in " + group + " leaves its root element <texture_set>" + left + "\n");
    EXPECT_TRUE(fs::exists(path("out/g/t.dds")));
    EXPECT_TRUE(fs::exists(path("out/s/t.dds")));
    EXPECT_FALSE(fs::exists(path("out/a")));
}

TEST_F(SheetcookHostile, AnAutofillFolderThatIsNotThereIsAnError) {
    write_tga(path("tex/lightmaps/l.tga"), 4, 4);
    write("sets.xml",
          "<sets><atlas name=\"lm\" width=\"8\" height=\"8\" autofill=\"lightmapz\"/>"
          "<atlas name=\"ok\" width=\"8\" height=\"8\" autofill=\"lightmaps\"/></sets>");
    const ProcessResult result = run();
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_EQ(result.output, "There were errors: \nAutofill folder tex/lightmapz of set lm does not exist\n\n");
    EXPECT_TRUE(fs::exists(path("out/ok/atlas0/atlas.dds")));
}

// Every spelling of one autofill folder collects the textures below it: "." and ".." are resolved and doubled,
// trailing and backward separators taken as one "/" before the path prefixes are compared.
TEST_F(SheetcookHostile, EverySpellingOfAnAutofillFolderCollectsItsTextures) {
    write_tga(path("tex/c/a.tga"), 4, 4, 1);
    write_tga(path("tex/c/sub/b.tga"), 4, 4, 2);
    write_tga(path("tex/d/x.tga"), 4, 4, 3);
    const std::vector<std::string> spellings = {
        "c",   "c/",   "./c",    "c/.",      "c//",      ".//c/./",     "d/../c",
        "c\\", ".\\c", "c\\.\\", "c/sub/..", "../tex/c", "./c/sub/../",
    };
    // Spellings of the texture root itself collect everything.
    const std::vector<std::string> root_spellings = {".", "./", "c/..", "d/../."};
    // Each spelling below the texture root as given (sets s...) and below the same root spelled "tex/." (sets r...).
    std::string sets[2];
    for (std::size_t i = 0; i < spellings.size() + root_spellings.size(); ++i) {
        const std::string& spelling = i < spellings.size() ? spellings[i] : root_spellings[i - spellings.size()];
        for (const int group : {0, 1}) {
            sets[group] += std::string("<texture_set name=\"") + "sr"[group] + std::to_string(i) + "\" autofill=\"" +
                           spelling + "\"/>";
        }
    }
    write("sets.xml", "<sets>" + sets[0] + "<g textures_root=\"./\">" + sets[1] + "</g></sets>");
    const ProcessResult result = run();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (std::size_t i = 0; i < spellings.size() + root_spellings.size(); ++i) {
        const bool root = i >= spellings.size();
        SCOPED_TRACE(root ? root_spellings[i - spellings.size()] : spellings[i]);
        std::set<std::string> expected{"a.dds", "b.dds", "tdb_texture_set.xml"};
        if (root) {
            expected.insert("x.dds");
        }
        EXPECT_EQ(regular_files_below(path("out/s" + std::to_string(i))), expected);
        EXPECT_EQ(regular_files_below(path("out/r" + std::to_string(i))), expected);
    }
}

// Two outputs of one run that land on one file: an error naming both, and the first one written stays.
TEST_F(SheetcookHostile, OutputsLandingOnOneFileAreErrorsAndTheFirstStays) {
    write_tga(path("tex/a.tga"), 4, 4, 1);
    write_tga(path("tex/b.tga"), 8, 8, 2);
    const struct {
        const char* sets;
        const char* error;
        const char* kept;        // a file the first output wrote
        const char* first_only;  // the first output's set alone, which writes what the file must still hold
    } cases[] = {
        {"<texture_set name=\"s\"><t name=\"a\" rename_to=\"x\"/><t name=\"b\" rename_to=\"x\"/></texture_set>",
         "Output out/s/x.dds of texture b of set s is the same file as an output of texture a of set s; only the "
         "first is written",
         "s/x.dds", "<texture_set name=\"s\"><t name=\"a\" rename_to=\"x\"/></texture_set>"},
        {"<texture_set name=\"s\"><t name=\"a\"/></texture_set><texture_set name=\"s\"><t name=\"b\"/></texture_set>",
         "Output out/s/tdb_texture_set.xml of set s is the same file as an output of set s; only the first is "
         "written",
         "s/a.dds", "<texture_set name=\"s\"><t name=\"a\"/></texture_set>"},
        {"<atlas name=\"s\" width=\"8\" height=\"8\"><t name=\"a\"/></atlas>"
         "<texture_set name=\"s\"><t name=\"b\" rename_to=\"atlas\"/></texture_set>",
         "Output out/s/atlas.dds of texture b of set s is the same file as an output of set s; only the first is "
         "written",
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sets);
        fs::remove_all(path("out"));
        write("sets.xml", std::string("<sets>") + c.sets + "</sets>");
        const ProcessResult result = run();
        EXPECT_EQ(result.exit_code, 3) << result.output;
        EXPECT_EQ(result.output, std::string("There were errors: \n") + c.error + "\n\n");
        if (c.kept != nullptr) {
            fs::remove_all(path("alone"));
            write("alone.xml", c.first_only);
            ASSERT_EQ(run_process(SHEETCOOK_EXECUTABLE, {"tex", "alone.xml", "alone"}, dir_.path().string()).exit_code,
                      0);
            EXPECT_EQ(read("out/" + std::string(c.kept)), read("alone/" + std::string(c.kept)));
        }
    }
    // The atlas and its mapping stay; the texture is neither written nor listed.
    EXPECT_TRUE(fs::exists(path("out/s/tdb_atlas_set.xml")));
    EXPECT_EQ(read("out/s/tdb_texture_set.xml").find("<image"), std::string::npos);
}

// Only the output that collides is dropped: the rest of the set, which nothing else claims, is written.
TEST_F(SheetcookHostile, ACollisionDropsOnlyTheOutputThatCollides) {
    write_tga(path("tex/a.tga"), 4, 4, 1);
    write_tga(path("tex/b.tga"), 8, 8, 2);
    // Both sets' extra bitmaps are bmps/p_x.bmp.
    write("sets.xml",
          "<sets><atlas name=\"p_x\" width=\"8\" height=\"8\"><t name=\"a\"/></atlas>"
          "<group name=\"p\"><atlas name=\"x\" width=\"16\" height=\"16\"><t name=\"b\"/></atlas></group></sets>");
    ProcessResult result =
        run_process(SHEETCOOK_EXECUTABLE, {"-v", "-bbmps", "tex", "sets.xml", "out"}, dir_.path().string());
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "There were errors: \nOutput bmps/p_x.bmp of set p/x is the same file as an "
                         "output of set p_x; only the first is written\n\n"))
        << result.output;
    EXPECT_TRUE(contains(read("out/p/x/tdb_atlas_set.xml"), "texture=\"b\"")) << "the mapping of p/x";
    EXPECT_TRUE(fs::exists(path("out/p/x/atlas.dds")));
    const Bitmap kept(FreeImage_Load(FIF_BMP, path("bmps/p_x.bmp").c_str(), 0));
    ASSERT_TRUE(kept);
    EXPECT_EQ(FreeImage_GetWidth(kept.get()), 4u) << "the bitmap of p_x";

    // Of a texture set whose list collides, the textures are still written.
    fs::remove_all(path("out"));
    write("sets.xml",
          "<sets><texture_set name=\"s\"><t name=\"a\"/></texture_set>"
          "<texture_set name=\"s\"><t name=\"b\"/></texture_set></sets>");
    EXPECT_EQ(run().exit_code, 3);
    EXPECT_TRUE(fs::exists(path("out/s/b.dds")));
    EXPECT_FALSE(contains(read("out/s/tdb_texture_set.xml"), "\"b\""));
}

// An output is never written over a file the run reads as a texture source, however the output root names the
// folder of the sources: an error naming both, the source kept, and the set's other outputs written.
TEST_F(SheetcookHostile, OutputsReachingATextureSourceAreErrors) {
    fs::create_directory_symlink("tex", path("lnk"));
    const struct {
        const char* root;  // the output root as given
        const char* sets;
        const char* output;  // below the root
        const char* source;  // as the index names it
        const char* written;
    } cases[] = {
        {"tex", "<texture_set name=\"s\" file_format=\"PNG\"><t name=\"a\"/><t name=\"b\"/></texture_set>",
         "s/a.png of texture a of set s", "tex/s/a.png", "s/b.png"},
        {"./tex/", "<texture_set name=\"s\" file_format=\"PNG\"><t name=\"a\"/><t name=\"b\"/></texture_set>",
         "s/a.png of texture a of set s", "tex/s/a.png", "s/b.png"},
        {"lnk/../tex", "<texture_set name=\"s\" file_format=\"PNG\"><t name=\"a\"/><t name=\"b\"/></texture_set>",
         "s/a.png of texture a of set s", "tex/s/a.png", "s/b.png"},
        {"lnk", "<texture_set name=\"s\" file_format=\"PNG\"><t name=\"a\"/><t name=\"b\"/></texture_set>",
         "s/a.png of texture a of set s", "tex/s/a.png", "s/b.png"},
        // An atlas over a texture it packs; its mapping, which would describe the source, is not written either.
        {"tex",
         "<atlas name=\"s\" width=\"16\" height=\"16\" file_format=\"PNG\"><t name=\"atlas\"/><t "
         "name=\"b\"/></atlas><texture_set name=\"t\"><t name=\"b\"/></texture_set>",
         "s/atlas.png of set s", "tex/s/atlas.png", "t/b.dds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + ": " + c.sets);
        fs::remove_all(path("tex"));
        write_png(path("tex/s/a.png"), 4, 4, 1);
        write_png(path("tex/s/atlas.png"), 4, 4, 3);
        write_tga(path("tex/s/b.tga"), 8, 8, 2);
        const std::string a = read("tex/s/a.png");
        const std::string atlas = read("tex/s/atlas.png");
        write("sets.xml", std::string("<sets>") + c.sets + "</sets>");
        ProcessResult result = run_process(SHEETCOOK_EXECUTABLE, {"tex", "sets.xml", c.root}, dir_.path().string());
        result.output = after_notices(result.output);
        EXPECT_EQ(result.exit_code, 3) << result.output;
        EXPECT_TRUE(contains(result.output, std::string(c.output) + " is the same file as the source " + c.source +
                                                " that the run reads; it is not written\n"))
            << result.output;
        EXPECT_EQ(read("tex/s/a.png"), a);
        EXPECT_EQ(read("tex/s/atlas.png"), atlas);
        EXPECT_TRUE(fs::exists(path(std::string("tex/") + c.written))) << c.written;
        EXPECT_FALSE(fs::exists(path("tex/s/tdb_atlas_set.xml")));
    }
    // The texture's file through another name of it (a hard link planted at the output's name).
    fs::remove_all(path("tex"));
    write_png(path("tex/s/a.png"), 4, 4, 1);
    fs::create_directories(path("out/s"));
    fs::create_hard_link(path("tex/s/a.png"), path("out/s/a.png"));
    write("sets.xml", "<texture_set name=\"s\" file_format=\"PNG\"><t name=\"a\"/></texture_set>");
    const ProcessResult result = run();
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_EQ(result.output,
              "There were errors: \nOutput out/s/a.png of texture a of set s is the same file as the "
              "source tex/s/a.png that the run reads; it is not written\n\n");
    // The set-definition file itself.
    fs::remove_all(path("out"));
    write("out/s/tdb_texture_set.xml", "<texture_set name=\"s\"><t name=\"a\"/></texture_set>");
    const std::string definitions = read("out/s/tdb_texture_set.xml");
    EXPECT_EQ(run("out/s/tdb_texture_set.xml").exit_code, 3);
    EXPECT_EQ(read("out/s/tdb_texture_set.xml"), definitions);
    EXPECT_TRUE(fs::exists(path("out/s/a.dds")));
    // A file the set definitions include, standing where an output would go.
    fs::remove_all(path("out"));
    write("out/s/tdb_texture_set.xml", "<x><texture_set name=\"u\"><t name=\"a\"/></texture_set></x>");
    const std::string included = read("out/s/tdb_texture_set.xml");
    write("sets.xml",
          "<sets xmlns:xi=\"http://www.w3.org/2001/XInclude\"><texture_set name=\"s\"><t name=\"a\"/>"
          "</texture_set><xi:include href=\"out/s/x/../tdb_texture_set.xml\"/></sets>");
    EXPECT_EQ(run("sets.xml").exit_code, 3);
    EXPECT_EQ(read("out/s/tdb_texture_set.xml"), included);
    EXPECT_TRUE(fs::exists(path("out/u/a.dds")));
}

// Outputs are told apart by the file they reach, however their paths name it: a link given to -b that leads to a
// set's folder reaches that set's files.
TEST_F(SheetcookHostile, OutputsReachingOneFileThroughALinkAreErrors) {
    write_tga(path("tex/atlas.tga"), 4, 4, 1);
    write("sets.xml",
          "<sets><texture_set name=\"p\" file_format=\"BMP\" nr_mips=\"1\"><t name=\"atlas\"/></texture_set>"
          "<atlas name=\"atlas\" width=\"8\" height=\"8\"><t name=\"atlas\"/></atlas></sets>");
    fs::create_directory_symlink("out/p", path("alias"));  // dangling until the run makes out/p
    ProcessResult result =
        run_process(SHEETCOOK_EXECUTABLE, {"-balias", "tex", "sets.xml", "out"}, dir_.path().string());
    result.output = after_notices(result.output);
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_EQ(result.output,
              "There were errors: \nOutput alias/atlas.bmp of set atlas is the same file as an output of texture atlas "
              "of set p; only the first is written\n\n");
    // The texture's 4 x 4 image stays, not the atlas's 8 x 8 one.
    const Bitmap kept(FreeImage_Load(FIF_BMP, path("out/p/atlas.bmp").c_str(), 0));
    ASSERT_TRUE(kept);
    EXPECT_EQ(FreeImage_GetWidth(kept.get()), 4u);
}

// A texture is its texels: the text chunks of a source PNG are not carried into its output, so a keyword libpng
// reads but will not write (empty, a space, control bytes, a byte above 127) fails no save.
TEST_F(SheetcookHostile, TextChunksOfASourceAreNotCarriedIntoItsOutput) {
    write("sets.xml", "<texture_set name=\"s\" file_format=\"PNG\" nr_mips=\"1\"><t name=\"t\"/></texture_set>");
    for (const std::string& keyword :
         {std::string(), std::string(" "), std::string("a\x01b"), std::string("caf\xE9"), std::string("Title")}) {
        SCOPED_TRACE("keyword of " + std::to_string(keyword.size()) + " bytes");
        fs::remove_all(path("tex"));
        fs::remove_all(path("out"));
        write_png(path("tex/t.png"), 4, 4, 3);
        // A tEXt chunk with a right CRC after the header chunk (8 + 25 bytes).
        std::string png = read("tex/t.png");
        std::string chunk = "tEXt" + keyword + std::string(1, '\0') + "words";
        const uLong crc =
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
        const auto be32 = [](uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                               static_cast<char>(v)};
        };
        png.insert(33, be32(static_cast<uint32_t>(chunk.size() - 4)) + chunk + be32(static_cast<uint32_t>(crc)));
        write("tex/t.png", png);
        const ProcessResult result = run();
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(read("out/s/t.png").find("tEXt"), std::string::npos);
    }
}

// A source's background colour (bKGD) and resolution (pHYs, a BMP's pixels per metre) stay behind as well: every
// output is byte for byte the output of the same texels without them.
TEST_F(SheetcookHostile, BackgroundColourAndResolutionOfASourceAreNotCarriedIntoItsOutputs) {
    write_png(path("plain/t.png"), 4, 4, 3);
    write_bmp(path("plain/u.bmp"), 4, 4, 5);
    std::string png = read("plain/t.png");
    // After the header chunk (8 + 25 bytes): a background colour, then 5,000 x 7,000 pixels per metre.
    for (const std::string& chunk : {std::string("bKGD\x00\x12\x00\x56\x00\x78", 10),
                                     std::string("pHYs\x00\x00\x13\x88\x00\x00\x1B\x58\x01", 13)}) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
        const auto be32 = [](uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                               static_cast<char>(v)};
        };
        png.insert(33, be32(static_cast<uint32_t>(chunk.size() - 4)) + chunk + be32(crc));
    }
    write("tex/t.png", png);
    std::string bmp = read("plain/u.bmp");
    bmp.replace(38, 8, std::string("\x88\x13\x00\x00\x58\x1B\x00\x00", 8));  // pixels per metre, x and y
    write("tex/u.bmp", bmp);
    for (const char* format : {"PNG", "BMP"}) {
        SCOPED_TRACE(format);
        fs::remove_all(path("out"));
        fs::remove_all(path("plain_out"));
        write("sets.xml", std::string("<texture_set name=\"s\" file_format=\"") + format +
                              "\" nr_mips=\"1\"><t name=\"t\"/><t name=\"u\"/></texture_set>");
        const ProcessResult result = run();
        EXPECT_EQ(result.exit_code, 0) << result.output;
        ASSERT_EQ(run_process(SHEETCOOK_EXECUTABLE, {"plain", "sets.xml", "plain_out"}, dir_.path().string()).exit_code,
                  0);
        const std::string extension = format == std::string("PNG") ? ".png" : ".bmp";
        for (const std::string name : {"s/t", "s/u"}) {
            const std::string output = read("out/" + name + extension);
            EXPECT_EQ(output.find("bKGD"), std::string::npos) << name;
            EXPECT_EQ(output, read("plain_out/" + name + extension)) << name;
        }
    }
}

TEST_F(SheetcookHostile, ADamagedParseCacheIsIgnoredWithAWarning) {
    write_tga(path("tex/t.tga"), 4, 4);
    write("sets.xml", "<texture_set name=\"s\"><t name=\"t\"/></texture_set>");
    const std::pair<std::string, std::string> caches[] = {
        {std::string("XML\x01\xff\xff\xff\xff", 8), "it is damaged (string count too large)"},
        {std::string("XML\x01", 4), "it is damaged (cut short)"},
    };
    for (const auto& [bytes, reason] : caches) {
        fs::remove_all(path("out"));
        write("sets.xml.bin", bytes);
        const ProcessResult result = run();
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output, "There were warnings: \nIgnored the parse cache " +
                                     fs::canonical(path("sets.xml.bin")).string() +
                                     " and read sets.xml itself: " + reason + "\n\n");
        EXPECT_TRUE(fs::exists(path("out/s/t.dds")));
    }
}

// Failures name the user's files as the operating system knows them and say what is wrong in the user's terms.
TEST_F(SheetcookHostile, FailuresNameTheFileAndTheProblem) {
    write_tga(path("tex/t.tga"), 4, 4);
    fs::create_directories(path("sub/folder"));
    write("sub/bad.xml", "<a>\n<texture_set name=\"x\" & /></a>");
    write("amp.xml", "<sets><t name=\"&\"/></sets>");
    write("nested.xml", "<sets><xi:include href=\"sub/bad.xml\"/></sets>");
    write("folder.xml", "<sets><xi:include href=\"sub/folder\"/></sets>");
    write("Zero.xml", std::string(4, '\0') + "<sets/>");
    write("Ebcdic.xml", "\x4C\x6F\xA7\x94<sets/>");
    const std::string bad = fs::canonical(path("sub/bad.xml")).string();
    const std::pair<const char*, std::string> cases[] = {
        {"amp.xml", "amp.xml: unexpected end of file (an element, a value or an \"&\" reference is not closed)"},
        {"nested.xml", bad + " (2): Expected identifier"},
        {"Zero.xml", "Zero.xml: not an XML document in an encoding that can be read (it begins with four zero bytes)"},
        {"Ebcdic.xml", "Ebcdic.xml: EBCDIC documents are not supported"},
    };
    for (const auto& [file, problem] : cases) {
        const ProcessResult result = run(file);
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_EQ(result.output,
                  "Failure: Failure loading set definitions from " + std::string(file) + ": " + problem + "\n");
    }
    // An include that names a folder is skipped as one naming a missing file is, and reported.
    const ProcessResult result = run("folder.xml");
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_EQ(result.output, "There were errors: \nInclude sub/folder in folder.xml was skipped: it is a folder\n\n");
}

// A failure or a collision names the path as it was given, why, and the set.
TEST_F(SheetcookHostile, MessagesNameThePathTheCauseAndTheSet) {
    write_tga(path("tex/t.tga"), 4, 4);
    const struct {
        const char* sets;
        const char* plant_link;  // a link planted at out/x to this target, when not null
        int exit_code;
        std::string output;
    } cases[] = {
        {R"(<atlas name="x" width="4" height="4"><t name="t"/></atlas>)", "missing", 1,
         "Failure: Failure creating folder out/x: out/x is a link to missing, which does not exist\n"},
        {R"(<sets><atlas width="4" height="4" file_format="PNG"><t name="t"/></atlas>)"
         R"(<atlas width="4" height="4" file_format="PNG"><t name="t"/></atlas></sets>)",
         nullptr, 3,
         "There were errors: \nOutput out/atlas.png of the unnamed set is the same file as an output of the unnamed "
         "set; only the first is written\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sets);
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        if (c.plant_link != nullptr) fs::create_directory_symlink(c.plant_link, path("out/x"));
        write("sets.xml", c.sets);
        const ProcessResult result = run();
        EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
        EXPECT_EQ(result.output, c.output);
    }
}

// A link at an output's name is replaced, unless it leads to a file the run reads: that is a collision with a source.
TEST_F(SheetcookHostile, ALinkAtAnOutputsNameLeadingToASourceIsRefused) {
    write_png(path("tex/a.png"), 4, 4, 1);
    const std::string source = read("tex/a.png");
    fs::create_directories(path("out/s"));
    fs::create_symlink("../../tex/a.png", path("out/s/a.png"));
    write("sets.xml", R"(<texture_set name="s" file_format="PNG"><t name="a"/></texture_set>)");
    const ProcessResult result = run();
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_EQ(result.output,
              "There were errors: \nOutput out/s/a.png of texture a of set s is the same file as the source "
              "tex/a.png that the run reads; it is not written\n\n");
    EXPECT_TRUE(fs::is_symlink(path("out/s/a.png")));
    EXPECT_EQ(read("tex/a.png"), source);
}

// The set-definition file named in another case than on disk is read through the name on disk: it is a source of
// the run like any other spelling of it.
TEST_F(SheetcookHostile, ASetDefinitionFileNamedInAnotherCaseIsASource) {
    write_tga(path("tex/a.tga"), 4, 4);
    write("out/s/tdb_atlas_set.xml", R"(<atlas name="s" width="4" height="4"><t name="a"/></atlas>)");
    const std::string definitions = read("out/s/tdb_atlas_set.xml");
    const ProcessResult result = run("out/s/TDB_ATLAS_SET.XML");
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_EQ(result.output,
              "There were errors: \nOutput out/s/tdb_atlas_set.xml of set s is the same file as the source "
              "out/s/TDB_ATLAS_SET.XML that the run reads; it is not written\n\n");
    EXPECT_EQ(read("out/s/tdb_atlas_set.xml"), definitions);
}

// A positions file linked into two folders reads, from each, the files its includes name there: a file set B's
// positions include is a source of the run whatever set read the other folder first, and no output replaces it.
TEST_F(SheetcookHostile, AFileAPositionsFileIncludesFromOneFolderIsASourceWhateverFolderCameFirst) {
    write_tga(path("tex/A/a1.tga"), 4, 4);
    write_tga(path("tex/B/b1.tga"), 4, 4);
    write("tex/A/lightmap_positions.xml", R"(<p><xi:include href="atlas0/tdb_atlas_set.xml"/></p>)");
    write("tex/A/atlas0/tdb_atlas_set.xml", R"(<p><p name="a1" position="1 1 1"/></p>)");
    fs::create_hard_link(path("tex/A/lightmap_positions.xml"), path("tex/B/lightmap_positions.xml"));
    // B's include reaches set B's own output.
    write("out/B/atlas0/tdb_atlas_set.xml", R"(<p><p name="b1" position="2 2 2"/></p>)");
    fs::create_directory_symlink("../../out/B/atlas0", path("tex/B/atlas0"));
    const std::string positions = read("out/B/atlas0/tdb_atlas_set.xml");
    write("sets.xml", R"(<root><atlas name="x" autofill="A" width="16" height="16"/>)"
                      R"(<atlas name="B" autofill="B" width="16" height="16"/></root>)");
    const ProcessResult result = run();
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "Output out/B/atlas0/tdb_atlas_set.xml of set B/atlas0 is the same file as "
                         "the source "))
        << result.output;
    EXPECT_EQ(read("out/B/atlas0/tdb_atlas_set.xml"), positions);
}

}  // namespace
}  // namespace sheetcook
