/*
 * Bakes small texture sets into a temporary folder and checks the images, the tdb_texture_set.xml
 * list and the failure texts that come out. A typical test makes its sources with TextureBench,
 * describes the set in a SetDefinition, calls bake_texture_set and decodes the files found below
 * the bench's output root. Failures are compared word for word through error_of, mostly followed
 * by a look at what the stopped set left behind. Cube copy failures are provoked by calling
 * save_set_texture directly. The worker count and the observer of unfinished files outlive a
 * test's own objects, so the test that changes them puts them back before it ends.
 */
#include "tool/bake/texture_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "bake_fixtures.h"
#include "tests/support/image_files.h"
#include "tool/image/named_failure.h"
#include "tool/image/parallel_bands.h"
#include "tool/log/log_channels.h"
#include "tool/text/unfinished_files.h"

namespace sheetcook {
namespace {

using testing::error_of;
using testing::exists;
using testing::pattern;
using testing::read_bytes;
using testing::read_file;
using testing::read_image;
using testing::Rgba;
using testing::texel_at;
using testing::TextureBench;

// Fields not named here keep the SetDefinition defaults, such as allow_autoload, which the
// escaping test below expects to be listed as true. The textures stay empty until the caller adds
// them.
SetDefinition set_named(const std::string& name, TextureFileFormat file_format, int32_t nr_mips,
                        AtlasFormat texel_format = AtlasFormat::AF_A8R8G8B8) {
    SetDefinition set;
    set.name = name;
    set.file_format = file_format;
    set.nr_mips = nr_mips;
    set.texel_format = texel_format;
    return set;
}

// An nr_mips of 0 asks for the whole chain: the 4 x 4 texture has levels of 4, 2 and 1, so the DDS
// must hold three. The other formats keep just the top level, from the same request.
TEST(TextureSet, EveryFileFormatHoldsTheTexturesAndTheList) {
    const struct {
        TextureFileFormat format;
        const char* extension;
        std::size_t levels;
    } cases[] = {{TextureFileFormat::DDS, "dds", 3},
                 {TextureFileFormat::TGA, "tga", 1},
                 {TextureFileFormat::PNG, "png", 1},
                 {TextureFileFormat::BMP, "bmp", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        // A new capture for each format makes the log start with this bake, which the check of its
        // first characters relies on.
        ScopedLogCapture log;
        TextureBench bench;
        TextureInfo& stone = bench.add_pattern("stone", 4, 4);
        // One colour throughout, so filtering 2 x 2 down to 1 x 1 must give back the same green of
        // 160, whatever the filter.
        TextureInfo& moss = bench.add_uniform("moss", 2, 2, Rgba{20, 160, 40, 255});
        SetDefinition set = set_named("outdoor/props", c.format, 0);
        set.allow_autoload = false;
        TextureRef rock = TextureBench::ref(stone);
        // The new name goes into the file name and the list's name attribute, while orig_name
        // keeps "stone".
        rock.rename_to = "rock";
        rock.mip_filter = MipFilter::BOX;
        rock.category = "ground";
        TextureRef green = TextureBench::ref(moss);
        green.category = "plants";
        green.forced_width = 1;
        green.forced_height = 1;
        set.textures = {rock, green};
        bake_texture_set(set, bench.output_root(), RunOptions());

        // The whole list is compared, so line ends (CR LF), attribute order and texture order are
        // all fixed by this text. The -1 stands where no size was forced, and moss, which is not
        // renamed, has the same name twice.
        EXPECT_EQ(read_file(bench.out("outdoor/props/tdb_texture_set.xml")),
                  "<texture_set name=\"outdoor/props\" allow_autoload=\"false\">\r\n"
                  "\t<image name=\"rock\" category=\"ground\" orig_name=\"stone\" orig_mip_filter=\"BOX\" "
                  "orig_forced_width=\"-1\" orig_forced_height=\"-1\" />\r\n"
                  "\t<image name=\"moss\" category=\"plants\" orig_name=\"moss\" orig_mip_filter=\"KAISER_GAMMA\" "
                  "orig_forced_width=\"1\" orig_forced_height=\"1\" />\r\n"
                  "</texture_set>\r\n");
        EXPECT_EQ(log.verbose().substr(0, 37), "Creating texture set outdoor/props...");
        EXPECT_EQ(log.verbose().substr(log.verbose().size() - 6), "Done.\n");

        const MipChain rock_images = read_image(bench.out(std::string("outdoor/props/rock.") + c.extension));
        ASSERT_EQ(rock_images.size(), c.levels);
        ASSERT_EQ(bitmap_width(rock_images[0].get()), 4);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                const Rgba got = texel_at(rock_images[0].get(), x, y);
                const Rgba want = pattern(x, y);
                // Alpha is set to 0 on both sides so that the colours can be compared for every
                // format. It then gets its own check, which leaves BMP out.
                EXPECT_EQ((Rgba{got.r, got.g, got.b, 0}), (Rgba{want.r, want.g, want.b, 0})) << x << "," << y;
                if (c.format != TextureFileFormat::BMP) {
                    EXPECT_EQ(got.a, want.a) << x << "," << y;
                }
            }
        }
        // The forced size keeps the filtered 1 x 1 level.
        const MipChain moss_images = read_image(bench.out(std::string("outdoor/props/moss.") + c.extension));
        // One level is right for the DDS too, although nr_mips is 0: nothing smaller follows 1 x
        // 1.
        ASSERT_EQ(moss_images.size(), 1u);
        EXPECT_EQ(bitmap_width(moss_images[0].get()), 1);
        EXPECT_EQ(texel_at(moss_images[0].get(), 0, 0).g, 160);
    }
}

// A 2-bit grey PNG whose transparent level is 1 keeps its transparency in the PNG and uncompressed DDS files made
// from it: the texel of sample 1 (85 once widened) is transparent, the others opaque.
TEST(TextureSet, GreyPngTransparencyReachesTheOutput) {
    // Colour type 0 is greyscale, and its tRNS chunk holds one 16-bit sample value, high byte
    // first, so {0, 1} means sample 1. The row byte 0x1B is 00 01 10 11 in binary, one texel for
    // each two bits. Widening to 8 bits multiplies by 85, which gives 0, 85, 170 and 255.
    testing::PngFields grey;
    grey.width = 4;
    grey.height = 1;
    grey.depth = 2;
    grey.colour_type = 0;
    grey.chunks = {{"tRNS", {0, 1}}};
    grey.rows = {0, 0x1B};  // no filter; the samples 0, 1, 2 and 3
    for (const auto& [format, extension] :
         {std::pair{TextureFileFormat::PNG, "png"}, std::pair{TextureFileFormat::DDS, "dds"}}) {
        SCOPED_TRACE(extension);
        ScopedLogCapture log;
        TextureBench bench;
        TextureInfo& key = bench.add_file("key", "png", testing::make_png(grey), 4, 1);
        SetDefinition set = set_named("s", format, 1);
        set.textures = {TextureBench::ref(key)};
        bake_texture_set(set, bench.output_root(), RunOptions());
        const MipChain images = read_image(bench.out(std::string("s/key.") + extension));
        ASSERT_EQ(images.size(), 1u);
        // The row is gathered first and compared as a whole, so a failure shows all four texels
        // together.
        std::vector<Rgba> texels;
        for (int32_t x = 0; x < 4; ++x) {
            texels.push_back(texel_at(images[0].get(), x, 0));
        }
        EXPECT_EQ(texels,
                  (std::vector<Rgba>{{0, 0, 0, 255}, {85, 85, 85, 0}, {170, 170, 170, 255}, {255, 255, 255, 255}}));
    }
}

TEST(TextureSet, NrMipsLimitsTheLevelsOfADds) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& t = bench.add_uniform("t", 16, 16, Rgba{1, 2, 3, 4});
    // A 16 x 16 texture has five levels (16, 8, 4, 2, 1). 0 sets no limit, and 9 asks for more
    // than there are, so both end at five. The first element is spelled as a pair because it fixes
    // the type the other braces are converted to.
    for (const auto& [nr_mips, levels] : {std::pair{0, 5u}, {1, 1u}, {3, 3u}, {9, 5u}}) {
        // The bench is shared by all rounds, so each set gets a name, and with it a folder, of its
        // own: m0, m1, m3 and m9.
        std::string name = "m";
        name += std::to_string(nr_mips);
        SetDefinition set = set_named(name, TextureFileFormat::DDS, nr_mips);
        set.textures = {TextureBench::ref(t)};
        bake_texture_set(set, bench.output_root(), RunOptions());
        EXPECT_EQ(read_image(bench.out(set.name + "/t.dds")).size(), levels) << nr_mips;
    }
}

TEST(TextureSet, CompressedAndBumpTexelFormats) {
    const Rgba source{255, 0, 0, 40};  // pure red survives block compression exactly
    // The source alpha of 40 tells the formats apart. DXT1 gives it up for opaque. DXT3 stores 4
    // bits: 40 * 15 / 255 is about 2, which widens to 2 * 17 = 34. DXT5 keeps 40, since a block of
    // one alpha value can store it as an end point. Neither bump format carries the 40: one ends
    // as black with alpha 255, the other as white with alpha 0.
    const struct {
        AtlasFormat format;
        Rgba expected;
    } cases[] = {{AtlasFormat::AF_DXT1, {255, 0, 0, 255}},
                 {AtlasFormat::AF_DXT3, {255, 0, 0, 34}},
                 {AtlasFormat::AF_DXT5, {255, 0, 0, 40}},
                 {AtlasFormat::AF_BUMP_DXT5, {0, 0, 0, 255}},
                 {AtlasFormat::AF_BUMP_A8L8, {255, 255, 255, 0}}};
    for (const auto& c : cases) {
        ScopedLogCapture log;
        // A new bench for each format lets every case use the set name "s" without meeting the
        // output of the one before.
        TextureBench bench;
        TextureInfo& t = bench.add_uniform("t", 8, 8, source);
        SetDefinition set = set_named("s", TextureFileFormat::DDS, 1, c.format);
        set.textures = {TextureBench::ref(t)};
        bake_texture_set(set, bench.output_root(), RunOptions());
        const MipChain images = read_image(bench.out("s/t.dds"));
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(texel_at(images[0].get(), 3, 5), c.expected) << static_cast<int>(c.format);
    }
}

// A texture is listed only once its image is written: a set that stops part-way lists exactly the textures
// written before it stopped.
// A set that stops part-way puts none of its files in place: a list naming only some textures, or textures beside a
// list that does not name them, would not be one run's set.
TEST(TextureSet, ASetThatStopsPartWayPutsNoneOfItsFilesInPlace) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& good = bench.add_pattern("good", 4, 4);
    TextureInfo& t = bench.add_pattern("t", 4, 4);
    // PNG cannot hold DXT5 blocks, so this set fails on its formats although its texture is fine.
    SetDefinition set = set_named("bad", TextureFileFormat::PNG, 1, AtlasFormat::AF_DXT5);
    set.textures = {TextureBench::ref(t)};
    EXPECT_EQ(error_of([&] { bake_texture_set(set, bench.output_root(), RunOptions()); }),
              "Invalid combination of file format and texel format specified (set bad)");
    // The iterator throws when the folder is missing, so a count of 0 says that the folder was
    // made and is empty. Every entry counts, so a file left under an unfinished name would fail
    // this as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bench.out("bad")), {}), 0);

    // The source goes away after the bench has described it, so the definition still looks
    // complete and the failure comes from loading. The set also lists a good texture ahead of it,
    // whose image must not be left in the folder either.
    std::filesystem::remove(t.file.path);
    SetDefinition later = set_named("later", TextureFileFormat::TGA, 1);
    later.textures = {TextureBench::ref(good), TextureBench::ref(t)};
    EXPECT_EQ(error_of([&] { bake_texture_set(later, bench.output_root(), RunOptions()); }),
              "Failure loading texture " + t.file.path + " (set later)");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bench.out("later")), {}), 0);  // no partial file
}

// Room for a failure's text is held for a texture only while it is saved: what a set holds does not grow with its
// textures (nor with their paths' length times their count).
std::size_t most_room_bytes = 0;
// The path is ignored: the call just marks a moment at which to sample the room held. A plain
// function has nowhere to keep a maximum between calls, hence the variable outside it. Peaks
// between two calls are not seen.
void note_room_bytes(const std::string&) { most_room_bytes = std::max(most_room_bytes, FailureRoom::bytes_held()); }

TEST(TextureSet, TheRoomHeldForFailuresDoesNotGrowWithTheSet) {
    // Both bakes run with the same single worker, so their peaks do not depend on how threads
    // happen to overlap.
    set_image_worker_count(1);
    std::size_t most[2] = {};
    for (const std::size_t size : {0, 1}) {
        ScopedLogCapture log;
        TextureBench bench;
        SetDefinition set = set_named("rooms", TextureFileFormat::TGA, 1);
        // All names are equally long, so the paths in the two sets differ in number and not in
        // length. A longer name in the larger set could raise its peak for a reason this test is
        // not about.
        const char* const names[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"};
        for (std::size_t i = 0; i < (size == 0 ? 2 : 8); ++i) {
            set.textures.push_back(TextureBench::ref(bench.add_pattern(names[i], 4, 4)));
        }
        // Reset and observer come after the sources are added, so the peak covers the bake alone
        // and nothing from the round before.
        most_room_bytes = 0;
        observe_unfinished_files(&note_room_bytes);
        bake_texture_set(set, bench.output_root(), RunOptions());
        observe_unfinished_files(nullptr);
        most[size] = most_room_bytes;
        // The last of the eight images shows that the larger set was really baked to its end; the
        // smaller one has no t7.
        EXPECT_TRUE(exists(bench.out("rooms/t7.tga")) || size == 0);
    }
    set_image_worker_count(0);
    // Without this the equality below would also hold if the observer had not been called at all,
    // with 0 on both sides.
    EXPECT_GT(most[0], 0u);
    EXPECT_EQ(most[1], most[0]);
}

// The list replaces whatever is at its name, a link included, instead of writing through it.
TEST(TextureSet, TheListReplacesALinkAtItsNameAndLeavesItsTargetAlone) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& stone = bench.add_pattern("stone", 4, 4);
    const std::string victim = bench.dir().file("victim.txt");
    testing::write_bytes(victim, std::vector<uint8_t>{'k', 'e', 'e', 'p'});
    // The folder and the link stand before the bake, which therefore has to accept a folder that
    // exists already.
    std::filesystem::create_directories(bench.out("linked"));
    std::filesystem::create_symlink(victim, bench.out("linked/tdb_texture_set.xml"));
    SetDefinition set = set_named("linked", TextureFileFormat::TGA, 1);
    set.textures = {TextureBench::ref(stone)};
    bake_texture_set(set, bench.output_root(), RunOptions());
    EXPECT_EQ(read_file(victim), "keep");
    // Reading the list follows links, so its text alone could not tell a replaced link from one
    // written through. This check and the untouched target do.
    EXPECT_FALSE(std::filesystem::is_symlink(bench.out("linked/tdb_texture_set.xml")));
    EXPECT_NE(read_file(bench.out("linked/tdb_texture_set.xml")).find("<image name=\"stone\""), std::string::npos);
}

TEST(TextureSet, ACubeMapIsCopiedByteForByteWithItsOwnExtension) {
    ScopedLogCapture log;
    TextureBench bench;
    // Large enough for several copy blocks and a short last one.
    std::vector<Bitmap> levels;
    levels.push_back(testing::make_bitmap(32, 32, pattern));
    levels.push_back(testing::make_bitmap(16, 16, pattern));
    const std::string sky_path = bench.dir().file("textures/sky.dds");
    testing::write_argb_dds(sky_path, levels, true);
    const std::vector<uint8_t> original = read_bytes(sky_path);
    // These two lines check the fixture, not the bake: the file must be longer than two blocks of
    // 2048 bytes and must not end on a block's edge. Otherwise the copy's loop or its short last
    // read would go untested.
    ASSERT_GT(original.size(), 4096u);
    ASSERT_NE(original.size() % 2048, 0u);

    TextureInfo sky;
    sky.name = "sky";
    sky.file.path = sky_path;
    sky.file.width = 32;
    sky.file.height = 32;
    // This mark makes the bake copy the file instead of decoding and saving it. The set asks for
    // TGA, yet the output keeps the .dds ending and its bytes; the new name still applies.
    sky.file.is_cube = true;
    SetDefinition set = set_named("env", TextureFileFormat::TGA, 0);
    TextureRef heaven = TextureBench::ref(sky);
    heaven.rename_to = "heaven";
    set.textures = {heaven};
    bake_texture_set(set, bench.output_root(), RunOptions());
    EXPECT_EQ(read_bytes(bench.out("env/heaven.dds")), original);
    EXPECT_FALSE(exists(bench.out("env/heaven.tga")));
    EXPECT_NE(read_file(bench.out("env/tdb_texture_set.xml")).find("<image name=\"heaven\""), std::string::npos);
    // The two entries are heaven.dds and the list.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bench.out("env")), {}), 2);  // no partial file
}

// save_set_texture gets a path without an ending and adds .dds itself, as the messages show. They
// carry no "(set ...)" either, which failures from bake_texture_set do have.
TEST(TextureSet, CubeCopyFailuresNameTheirFiles) {
    TextureBench bench;
    // Made outside error_of, so the constructor must accept a file that does not exist; the
    // failure is expected from the save.
    LoadedTexture missing(bench.dir().file("textures/none.dds"), true);
    EXPECT_EQ(error_of([&] {
                  save_set_texture(missing, bench.out("x"), TextureFileFormat::DDS, AtlasFormat::AF_A8R8G8B8, 0);
              }),
              "Failure reading cube texture " + missing.path() + ": No such file or directory");

    // These bytes are no DDS, which does not matter: the source is readable, so the failures below
    // are about the output.
    testing::write_bytes(bench.dir().file("textures/cube.dds"), std::vector<uint8_t>(3000, 7));
    LoadedTexture cube(bench.dir().file("textures/cube.dds"), true);
    // Nothing makes this folder, and save_set_texture does not make it either but reports it as
    // missing.
    const std::string out_path = bench.out("no/folder/x");
    EXPECT_EQ(
        error_of([&] { save_set_texture(cube, out_path, TextureFileFormat::DDS, AtlasFormat::AF_A8R8G8B8, 0); }),
        "Failure writing cube texture " + out_path + ".dds: the file cannot be written (No such file or directory)");

    // Here a folder, and not an empty one, stands at the output's own name, so no file can take
    // its place.
    std::filesystem::create_directories(bench.out("taken/x.dds/keep"));
    EXPECT_EQ(
        error_of(
            [&] { save_set_texture(cube, bench.out("taken/x"), TextureFileFormat::DDS, AtlasFormat::AF_A8R8G8B8, 0); }),
        "Failure writing cube texture " + bench.out("taken/x") + ".dds: the file cannot be written (Is a directory)");
}

TEST(TextureSet, NamesThatWouldLeaveTheSetFolderAreRefusedBeforeWriting) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& stone = bench.add_pattern("stone", 4, 4);
    SetDefinition set = set_named("props", TextureFileFormat::TGA, 1);
    TextureRef escape = TextureBench::ref(stone);
    escape.rename_to = "../../x";
    // The good texture comes first on purpose. As not even the set's folder may exist afterwards,
    // the names of all textures have to be checked before anything is made.
    set.textures = {TextureBench::ref(stone), escape};
    EXPECT_EQ(error_of([&] { bake_texture_set(set, bench.output_root(), RunOptions()); }),
              "Illegal rename_to ../../x for texture stone");
    EXPECT_FALSE(exists(bench.out("props")));

    // The first ".." cancels "a" and the second leaves the root, so "up" would land beside the
    // output root, which is where the check below looks.
    SetDefinition outside = set_named("a/../../up", TextureFileFormat::TGA, 1);
    outside.textures = {TextureBench::ref(stone)};
    EXPECT_EQ(error_of([&] { bake_texture_set(outside, bench.output_root(), RunOptions()); }),
              "Set name a/../../up would write outside the output root");
    EXPECT_FALSE(exists(bench.dir().file("up")));

    SetDefinition negative = set_named("neg", TextureFileFormat::DDS, -2);
    negative.textures = {TextureBench::ref(stone)};
    EXPECT_EQ(error_of([&] { bake_texture_set(negative, bench.output_root(), RunOptions()); }),
              "nr_mips must not be negative in set neg");
    // The log is still empty after three refusals, so each came before the line that announces a
    // set.
    EXPECT_EQ(log.verbose(), "");
}

TEST(TextureSet, ListValuesAreEscapedAndAMissingTextureEndsTheSet) {
    ScopedLogCapture log;
    TextureBench bench;
    TextureInfo& stone = bench.add_pattern("stone", 4, 4);
    // The quote is legal in a folder name and goes there unchanged; just the list has to escape
    // it.
    SetDefinition set = set_named("q\"s", TextureFileFormat::TGA, 1);
    TextureRef ref = TextureBench::ref(stone);
    ref.category = "a&<b>";
    set.textures = {ref};
    bake_texture_set(set, bench.output_root(), RunOptions());
    const std::string list = read_file(bench.out("q\"s/tdb_texture_set.xml"));
    EXPECT_EQ(list.substr(0, list.find("\r\n")), "<texture_set name=\"q&quot;s\" allow_autoload=\"true\">");
    // Each character is escaped once. If "&" were replaced after "<", the "&lt;" would turn into
    // "&amp;lt;".
    EXPECT_NE(list.find("category=\"a&amp;&lt;b&gt;\""), std::string::npos);

    // The same texture was baked a moment ago, so this also shows that a later set reads its
    // source again.
    std::filesystem::remove(stone.file.path);
    SetDefinition gone = set_named("gone", TextureFileFormat::TGA, 1);
    gone.textures = {TextureBench::ref(stone)};
    EXPECT_EQ(error_of([&] { bake_texture_set(gone, bench.output_root(), RunOptions()); }),
              "Failure loading texture " + stone.file.path + " (set gone)");
    EXPECT_FALSE(exists(bench.out("gone/tdb_texture_set.xml")));
}

}  // namespace
}  // namespace sheetcook
