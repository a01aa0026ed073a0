#include "tool/index/texture_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "mount_table_of_its_own.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/inotify_at_hand.h"
#include "tests/support/temp_dir.h"
#include "texture_files.h"
#include "tool/image/texture_loader.h"
#include "tool/index/file_listing.h"
#include "tool/index/image_probe.h"
#include "tool/index/resolved_paths.h"
#include "tool/log/log_channels.h"
#include "tool/text/text_util.h"
#include "utility/virtual_file_system.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

std::string root_of(const ScratchDir& dir) { return dir.path().generic_string() + "/"; }

TEST(ImageProbe, ReadsSizesAndCubeFlagFromEveryFormat) {
    ScratchDir dir;
    write_dds(dir.file("mips.dds"), 512, 256, 0);
    write_dds(dir.file("sky.dds"), 64, 64, 1, true);
    write_tga(dir.file("wall.tga"), 40, 24);
    write_png(dir.file("photo.png"), 300, 200);
    write_bmp(dir.file("old.bmp"), 17, 9);
    // An OS/2 header with a palette of the two colours its pixels use.
    BmpFields os2;
    os2.info_size = 12;
    os2.width = 5;
    os2.height = 3;
    os2.depth = 8;
    os2.palette = {0, 0, 0, 255, 255, 255};
    os2.rows.assign(3 * 8, 1);
    write_bytes(dir.file("os2.bmp"), make_bmp(os2));
    struct Case {
        const char* file;
        int32_t width, height;
        bool cube;
    } cases[] = {{"mips.dds", 512, 256, false},  {"sky.dds", 64, 64, true}, {"wall.tga", 40, 24, false},
                 {"photo.png", 300, 200, false}, {"old.bmp", 17, 9, false}, {"os2.bmp", 5, 3, false}};
    for (const Case& c : cases) {
        ImageHeaderInfo info;
        ASSERT_NO_THROW(info = read_image_info(dir.file(c.file))) << c.file;
        EXPECT_EQ(info.width, c.width) << c.file;
        EXPECT_EQ(info.height, c.height) << c.file;
        EXPECT_EQ(info.is_cube, c.cube) << c.file;
    }
}

TEST(ImageProbe, RefusesEmptyAndOversizedHeadersAndNamesTheFileInParserErrors) {
    ScratchDir dir;
    write_tga(dir.file("empty.tga"), 0, 8);
    EXPECT_THROW(read_image_info(dir.file("empty.tga")), ImageRefused);

    // A side beyond what any texture may have is refused (by the probe, or by the parser as an error).
    write_dds(dir.file("wide.dds"), 70000, 1);
    EXPECT_THROW(read_image_info(dir.file("wide.dds")), std::runtime_error);

    // Errors of the parsers and of opening the file are not refusals: they come as they are.
    write_bytes(dir.file("junk.dds"), {'n', 'o', 't', ' ', 'd', 'd', 's'});
    try {
        read_image_info(dir.file("junk.dds"));
        FAIL() << "a broken DDS file must not probe";
    } catch (const ImageRefused& refusal) {
        FAIL() << refusal.what();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("junk.dds"), std::string::npos) << error.what();
    }
    try {
        read_image_info(dir.file("missing.tga"));
        FAIL() << "a missing TGA file must not probe";
    } catch (const ImageRefused& refusal) {
        FAIL() << refusal.what();
    } catch (const std::runtime_error&) {
    }
    EXPECT_THROW(read_image_info(dir.file("missing.png")), ImageRefused);
}

TEST(ImageProbe, DdsAndTgaFilesCutShortAreRefusedWithTheReason) {
    ScratchDir dir;
    struct Case {
        const char* file;
        uint64_t whole;  // bytes the header describes
    };
    write_dds(dir.file("one.dds"), 8, 8);             // 128 + 256
    write_dds(dir.file("chain.dds"), 8, 8, 0);        // 128 + 256 + 64 + 16 + 4
    write_dds(dir.file("sky.dds"), 4, 4, 1, true);    // 128 + 6 x 64
    DdsFields blocks = dds_block("DXT1", 10, 10, 2);  // 128 + (3 x 3 + 2 x 2 blocks) x 8, edge blocks whole
    blocks.data.assign(104, 0);
    write_bytes(dir.file("blocks.dds"), make_dds(blocks));
    write_tga(dir.file("wall.tga"), 8, 8);  // 18 + 256
    const Case cases[] = {
        {"one.dds", 384}, {"chain.dds", 468}, {"sky.dds", 512}, {"blocks.dds", 232}, {"wall.tga", 274}};
    for (const Case& c : cases) {
        ASSERT_NO_THROW(read_image_info(dir.file(c.file))) << c.file;
        fs::resize_file(dir.file(c.file), c.whole - 1);
        try {
            read_image_info(dir.file(c.file));
            ADD_FAILURE() << c.file;
        } catch (const ImageRefused& refusal) {
            EXPECT_EQ(std::string(refusal.what()), "the file holds " + std::to_string(c.whole - 1) +
                                                       " bytes, its header describes " + std::to_string(c.whole));
        }
    }
}

// A run-length BMP is probed by decoding its stream: a valid one whose last row ends with an end of line before the
// end of bitmap is indexed at its size, one whose stream stops early is left out saying so.
TEST(ImageProbe, RunLengthBmpsAreProbedThroughTheirStream) {
    ScratchDir dir;
    BmpFields bmp;
    bmp.width = 3;
    bmp.height = 2;
    bmp.depth = 8;
    bmp.compression = 1;
    bmp.colours_used = 3;
    bmp.palette.assign(12, 0x80);
    bmp.rows = {3, 1, 0, 0, 3, 2, 0, 0, 0, 1};
    write_bytes(dir.file("whole.bmp"), make_bmp(bmp));
    bmp.rows.resize(bmp.rows.size() - 2);
    write_bytes(dir.file("cut.bmp"), make_bmp(bmp));
    ImageHeaderInfo info;
    ASSERT_NO_THROW(info = read_image_info(dir.file("whole.bmp")));
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    try {
        read_image_info(dir.file("cut.bmp"));
        ADD_FAILURE() << "a stream without its end must not probe";
    } catch (const ImageRefused& refusal) {
        EXPECT_EQ(std::string(refusal.what()), "its run-length data ends before the end-of-bitmap code");
    }
}

TEST(TextureIndex, RemembersWhyFilesOfANameWereLeftOut) {
    ScratchDir dir;
    write_tga(dir.file("good.tga"), 4, 4);
    write_tga(dir.file("cut.tga"), 4, 4);
    fs::resize_file(dir.file("cut.tga"), 50);
    write_bytes(dir.file("sub/cut.png"), {1, 2, 3});
    ScopedLogCapture capture;
    TextureIndex index(root_of(dir));
    EXPECT_EQ(index.textures().size(), 1u);
    const std::string tga = "Failure getting info for file " + root_of(dir) +
                            "cut.tga: the file holds 50 bytes, "
                            "its header describes 82";
    const std::string png = "Failure getting info for file " + root_of(dir) + "sub/cut.png: not a PNG file";
    EXPECT_EQ(capture.warnings(), tga + "\n" + png + "\n");
    EXPECT_EQ(index.skip_reason("cut"), tga + "; " + png);
    EXPECT_EQ(index.skip_reason("good"), "");
    index.set_root(1, root_of(dir) + "sub");
    EXPECT_EQ(index.skip_reason("cut"), "");
}

TEST(FileListing, SortsEntriesSplitsNamesAndKeepsOnlyFilesAndFolders) {
    ScratchDir dir;
    const std::string root = dir.path().generic_string();
    write_bytes(dir.file("b.tga"), {1});
    write_bytes(dir.file("a.b.dds"), {1});
    write_bytes(dir.file("noext"), {1});
    fs::create_directories(dir.path() / "x.dds");
    fs::create_directories(dir.path() / "a*");
    ASSERT_EQ(::mkfifo(dir.file("pipe.tga").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "gone.tga", dir.path() / "dangling.tga");

    std::vector<FileEntry> entries;
    list_directory(root, entries, false, "*");
    std::vector<std::string> names;
    for (const FileEntry& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a*", "a.b.dds", "b.tga", "noext", "x.dds"}));
    EXPECT_EQ(entries[1].base_name, "a.b");
    EXPECT_EQ(entries[1].extension, "dds");
    EXPECT_EQ(entries[1].path, root + "/a.b.dds");
    EXPECT_EQ(entries[1].directory, root);
    EXPECT_TRUE(entries[4].is_directory);
    EXPECT_EQ(entries[4].base_name, "x.dds");
    EXPECT_EQ(entries[4].extension, "");
    EXPECT_EQ(entries[3].base_name, "noext");

    std::vector<FileEntry> folders;
    list_directory(root, folders, true, "*");
    ASSERT_EQ(folders.size(), 2u);
    // A folder whose name looks like a pattern is listed literally, and listing it lists its own contents only.
    std::vector<FileEntry> inside;
    list_directory(root + "/a*", inside, false, "*");
    EXPECT_TRUE(inside.empty());
    std::vector<FileEntry> missing;
    list_directory(root + "/nowhere", missing, false, "*");
    EXPECT_TRUE(missing.empty());
}

// A folder that cannot be listed (here no descriptor is left to open it) is never taken as empty: the listing fails
// naming the folder and the system's reason.
TEST(FileListing, AFolderThatCannotBeListedFailsWithItsNameAndTheReason) {
    ScratchDir dir;
    write_tga(dir.file("u00.tga"), 4, 4);
    const std::string root = dir.path().generic_string();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit none = limit;
    none.rlim_cur = 0;
    std::vector<FileEntry> entries;
    std::exception_ptr thrown;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    try {
        list_directory(root, entries, false, "*");
    } catch (...) {
        // Looked at once descriptors are back: a sanitizer's checks of the failure need some.
        thrown = std::current_exception();
    }
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::string failure = "none";
    try {
        if (thrown) std::rethrow_exception(thrown);
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "Cannot list folder " + root + ": " + std::strerror(EMFILE));
    EXPECT_TRUE(entries.empty());
}

TEST(FileListing, PatternMatchesStarsAndQuestionMarks) {
    EXPECT_TRUE(entry_name_matches("abc.dds", "*"));
    EXPECT_TRUE(entry_name_matches("abc.dds", "*.dds"));
    EXPECT_TRUE(entry_name_matches("abc.dds", "a?c*"));
    EXPECT_FALSE(entry_name_matches("abc.dds", "*.tga"));
    EXPECT_TRUE(entry_name_matches("", "*"));
    EXPECT_FALSE(entry_name_matches("ab", "abc"));
}

TEST(NameMarkers, FirstMatchingRuleDecides) {
    struct Case {
        const char* name;
        bool bump, u, v;
    } cases[] = {{"wall_x_01", false, true, false},   {"floor_yx_", false, true, true},
                 {"rock_x_y_", false, true, false},   {"detail_bm", true, false, false},
                 {"bm", false, false, false},         {"x_bm_y", false, false, false},
                 {"pipe_y_long", false, false, true}, {"grid_xy_bm", true, true, true}};
    for (const Case& c : cases) {
        TextureInfo info;
        info.name = c.name;
        set_name_markers(info);
        EXPECT_EQ(info.bump, c.bump) << c.name;
        EXPECT_EQ(info.tiled_u, c.u) << c.name;
        EXPECT_EQ(info.tiled_v, c.v) << c.name;
    }
}

TEST(TextureIndex, DdsWinsInOneFolderSilentlyAndAcrossFoldersWithAWarning) {
    ScratchDir dir;
    write_tga(dir.file("same/stone.tga"), 8, 8);
    write_dds(dir.file("same/stone.dds"), 16, 16);
    write_tga(dir.file("same/brick.tga"), 4, 4);
    write_png(dir.file("same/brick.png"), 2, 2);
    write_dds(dir.file("a/rock.dds"), 32, 32);
    write_tga(dir.file("b/rock.tga"), 8, 8);
    write_tga(dir.file("c/moss.tga"), 8, 8);
    write_dds(dir.file("d/moss.dds"), 16, 8);
    write_dds(dir.file("e/gem.dds"), 4, 4);
    write_dds(dir.file("f/gem.dds"), 8, 8);
    ScopedLogCapture capture;
    TextureIndex index(root_of(dir));
    auto& map = index.textures();
    EXPECT_EQ(map.size(), 5u);
    EXPECT_TRUE(ends_with(map.at("stone")->file.path, "same/stone.dds"));
    EXPECT_TRUE(ends_with(map.at("brick")->file.path, "same/brick.png"));  // first listed of two non-DDS files
    EXPECT_TRUE(ends_with(map.at("rock")->file.path, "a/rock.dds"));       // DDS listed first stays
    EXPECT_TRUE(ends_with(map.at("moss")->file.path, "d/moss.dds"));       // DDS listed later takes over
    EXPECT_EQ(map.at("moss")->file.width, 16);
    EXPECT_TRUE(ends_with(map.at("gem")->file.path, "f/gem.dds"));  // of two DDS files the later wins
    const std::string r = root_of(dir);
    const std::string expected = "Texture name collision between \n" + r + "a/rock.dds\n and \n" + r +
                                 "b/rock.tga - check your texture roots!\n"
                                 "Texture name collision between \n" +
                                 r + "c/moss.tga\n and \n" + r +
                                 "d/moss.dds - check your texture roots!\n"
                                 "Texture name collision between \n" +
                                 r + "e/gem.dds\n and \n" + r + "f/gem.dds - check your texture roots!\n";
    EXPECT_EQ(capture.warnings(), expected);
}

TEST(TextureIndex, IndexesLowerCaseExtensionsOnlyUnderLowerCaseNames) {
    ScratchDir dir;
    write_dds(dir.file("Stone.dds"), 4, 4);
    write_dds(dir.file("Upper.DDS"), 4, 4);
    write_dds(dir.file("a.b.dds"), 4, 4);
    write_tga(dir.file("x.dds/inner.tga"), 4, 4);
    write_bytes(dir.file("notes.txt"), {'x'});
    ScopedLogCapture capture;
    TextureIndex index(root_of(dir));
    auto& map = index.textures();
    std::vector<std::string> keys;
    for (const auto& [key, info] : map) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a.b", "inner", "stone"}));
    EXPECT_EQ(map.at("stone")->name, "stone");
    EXPECT_EQ(capture.warnings(), "");
}

TEST(TextureIndex, SkipsUnreadableImagesWithOneWarningEachAndIndexesTheRest) {
    ScratchDir dir;
    write_tga(dir.file("good.tga"), 8, 8);
    write_bytes(dir.file("broken.png"), {1, 2, 3});
    write_tga(dir.file("flat.tga"), 8, 0);
    // A PNG cut short after its header: the size reads, the pixels do not.
    write_png(dir.file("cut.png"), 64, 64, 7);
    fs::resize_file(dir.file("cut.png"), 120);
    // Every file of the committed collection of malformed TGA files goes through the probe as a texture.
    const size_t copied = testing::copy_malformed_tga_files(dir.file("bad"));
    ASSERT_GT(copied, 0u);
    ScopedLogCapture capture;
    TextureIndex index(root_of(dir));
    auto& map = index.textures();
    EXPECT_TRUE(map.count("good"));
    EXPECT_FALSE(map.count("broken"));
    EXPECT_FALSE(map.count("flat"));
    EXPECT_FALSE(map.count("cut"));
    // Each warning says why the file was left out.
    const std::string warnings = capture.warnings();
    for (const std::string line : {"broken.png: not a PNG file\n", "flat.tga: its size 8 x 0 is out of range\n",
                                   "cut.png: Read error: invalid or corrupted PNG file\n"}) {
        EXPECT_NE(warnings.find("Failure getting info for file " + root_of(dir) + line), std::string::npos) << line;
    }
    size_t lines = 0;
    for (char c : warnings) lines += c == '\n';
    // Malformed files may still carry a readable header; every one that does not costs one line.
    EXPECT_EQ(lines, 3 + copied - (map.size() - 1));
}

TEST(TextureIndex, ProbesReadOnlyFiles) {
    ScratchDir dir;
    const std::string path = dir.file("locked.tga");
    write_tga(path, 8, 4);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ScopedLogCapture capture;
    TextureIndex index(root_of(dir));
    ASSERT_TRUE(index.textures().count("locked"));
    EXPECT_EQ(index.textures().at("locked")->file.width, 8);
    EXPECT_EQ(capture.warnings(), "");
}

TEST(TextureIndex, DoesNotFollowALinkBackUpTheTreeTwice) {
    ScratchDir dir;
    write_tga(dir.file("top/a.tga"), 4, 4);
    fs::create_symlink(dir.path() / "top", dir.path() / "top" / "again");
    ScopedLogCapture capture;
    TextureIndex index(root_of(dir) + "top/");
    EXPECT_EQ(index.textures().size(), 1u);
    EXPECT_EQ(capture.warnings(), "");
}

TEST(TextureIndex, ScansEachDistinctRootOnceAndReportsRunningTotals) {
    ScratchDir dir;
    write_tga(dir.file("one/a.tga"), 4, 4);
    write_tga(dir.file("two/b.tga"), 4, 4);
    write_tga(dir.file("two/c.tga"), 4, 4);
    const std::string one = root_of(dir) + "one/";
    const std::string two = root_of(dir) + "two/";
    ScopedLogCapture capture;
    TextureIndex index(one);
    index.set_root(3, one);
    index.set_root(5, two);
    index.set_root(7, root_of(dir) + "absent/");
    EXPECT_EQ(index.roots(), (std::vector<std::string>{one, two, root_of(dir) + "absent/"}));
    EXPECT_FALSE(index.built());
    EXPECT_EQ(index.textures().size(), 3u);
    EXPECT_TRUE(index.built());
    EXPECT_EQ(capture.verbose(), "Indexing " + one + "... done (1 textures found)\nIndexing " + two +
                                     "... done (3 textures found)\nIndexing " + root_of(dir) +
                                     "absent/... done (3 textures found)\n");
}

TEST(TextureIndex, OnlyARootThatChangesItsTextForgetsTheIndex) {
    ScratchDir dir;
    write_tga(dir.file("one/a.tga"), 4, 4);
    write_tga(dir.file("two/b.tga"), 4, 4);
    const std::string one = root_of(dir) + "one/";
    ScopedLogCapture capture;
    TextureIndex index(one);
    TextureInfo* a = index.textures().at("a").get();
    index.set_root(0, one);
    EXPECT_TRUE(index.built());
    EXPECT_EQ(index.textures().at("a").get(), a);
    index.set_root(0, root_of(dir) + "two/");
    EXPECT_FALSE(index.built());
    EXPECT_EQ(index.base_root(), one);
    EXPECT_FALSE(index.textures().count("a"));
    EXPECT_TRUE(index.textures().count("b"));
}

// Waits until the file system's clock is past the last change of the file, so that a later change is stamped apart.
void wait_past_change_of(const std::string& path) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    for (;;) {
        const struct timespec now = file_clock_now();
        if (now.tv_sec > status.st_ctim.tv_sec ||
            (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec)) {
            return;
        }
    }
}

// Roots that alternate take their earlier build back while no folder below them changed: the same records, as new
// (no position, no groups), the same lines written, a status read per folder and no record made. A folder that
// changed, or a root that appeared, is scanned anew.
TEST(TextureIndex, ABuildIsTakenBackWhileItsFoldersAreAsTheyWere) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const MountTableOfItsOwn mount_table_of_its_own;
    ScratchDir dir;
    write_tga(dir.file("one/a.tga"), 4, 4);
    write_tga(dir.file("one/sub/c.tga"), 4, 4);
    write_bytes(dir.file("one/broken.png"), {1, 2, 3});
    write_tga(dir.file("two/b.tga"), 4, 4);
    const std::string one = root_of(dir) + "one/";
    const std::string two = root_of(dir) + "two/";
    const std::string absent = root_of(dir) + "absent/";
    wait_past_change_of(dir.file("two/b.tga"));
    ScopedLogCapture capture;
    TextureIndex index(one);
    TextureInfo* a = index.textures().at("a").get();
    index.add_group(*a, 5);
    index.set_position(*a, kst::Vector3(1, 2, 3));
    const std::string first_warnings = capture.warnings();
    ASSERT_NE(first_warnings.find("broken.png"), std::string::npos);
    index.set_root(0, two);
    EXPECT_TRUE(index.textures().count("b"));

    const IndexWork before = index_work();
    index.set_root(0, one);
    ASSERT_EQ(index.textures().size(), 2u);
    const IndexWork after = index_work();
    EXPECT_EQ(index.textures().at("a").get(), a);
    EXPECT_TRUE(a->groups.empty());
    EXPECT_EQ(a->position.x, 0.0f);
    EXPECT_EQ(after.records - before.records, 0);
    EXPECT_EQ(after.statuses - before.statuses, 1);  // one/; one/sub/ is watched
    EXPECT_EQ(index.skip_reason("broken"), first_warnings.substr(0, first_warnings.size() - 1));
    EXPECT_EQ(capture.warnings(), first_warnings + first_warnings);
    const std::string line = "Indexing " + one + "... done (2 textures found)\n";
    EXPECT_EQ(capture.verbose(), line + "Indexing " + two + "... done (1 textures found)\n" + line);

    // A new file in a folder below the root.
    write_tga(dir.file("one/sub/d.tga"), 4, 4);
    wait_past_change_of(dir.file("one/sub/d.tga"));
    index.set_root(0, two);
    index.textures();
    index.set_root(0, one);
    EXPECT_TRUE(index.textures().count("d"));
    EXPECT_EQ(index.textures().size(), 3u);

    // A root that was not there and now is.
    index.set_root(0, absent);
    EXPECT_TRUE(index.textures().empty());
    index.set_root(0, one);
    index.textures();
    write_tga(dir.file("absent/e.tga"), 4, 4);
    wait_past_change_of(dir.file("absent/e.tga"));
    index.set_root(0, absent);
    EXPECT_TRUE(index.textures().count("e"));
}

// The ways by which a build learns the folders and files it files records of, each run before the test's last build
// of the index: a fresh listing and probe; listings and headers the run's scans hold (another index of the run, as
// the pass ahead, was built over the root first); a build taken back; a folder lent by a build kept for other
// roots; the build before for the same roots.
struct WayABuildLearns {
    const char* path;
    bool scans_know;  // another index of the run was built over the root first
    std::function<void(TextureIndex&, const std::string& root)> before_last_build;
    std::string last_root;  // below the root
};

std::vector<WayABuildLearns> ways_a_build_learns() {
    const auto none = [](TextureIndex&, const std::string&) {};
    return {
        {"fresh", false, none, ""},
        {"the run's scans know it", true, none, ""},
        {"a build taken back", true,
         [](TextureIndex& index, const std::string& root) {
             index.textures();
             index.set_root(0, root + "other");
             index.textures();
             index.set_root(0, root);
         },
         ""},
        {"a folder lent by a build for other roots", true,
         [](TextureIndex& index, const std::string& root) {
             index.textures();
             index.set_root(0, root + "lm");
         },
         "lm"},
        {"the build before for the same roots", true,
         [](TextureIndex& index, const std::string& root) {
             index.textures();
             index.set_root(0, root + "other");
             index.textures();
             fs::create_directories(root + "new");
             write_tga(root + "new/n.tga", 4, 4);
             wait_past_change_of(root + "new/n.tga");
             index.set_root(0, root);
         },
         ""},
    };
}

// A texture file whose name holds a "\" has no record, and its warning is written, on every path by which a build
// files records. Its path, as every path of the index, turns the "\" into "/" and reaches another file (evil.tga in
// the root): a header the run's scans learnt for that file (another index of the run, as the pass ahead, read it)
// was filed unchecked. Paths: every way a build learns its files, and a DDS file taking the name over.
TEST(TextureIndex, AFileWhoseNameHoldsABackslashHasNoRecordHoweverItsHeaderWasLearnt) {
    const std::string bad = "..\\evil";
    const std::string tga = bad + ".tga", dds = bad + ".dds";
    struct Case {
        WayABuildLearns way;
        std::vector<std::pair<std::string, std::string>> left_out;  // folder below the last root, file name
    };
    std::vector<Case> cases;
    for (WayABuildLearns& way : ways_a_build_learns()) {
        const std::string folder = way.last_root == "lm" ? "" : "lm";
        cases.push_back({std::move(way), {{folder, tga}}});
    }
    cases.push_back({{"a DDS file taking the name over", true, [](TextureIndex&, const std::string&) {}, ""},
                     {{"lm", tga}, {"lm2", dds}}});
    for (const auto& [c, left_out_files] : cases) {
        SCOPED_TRACE(c.path);
        ScratchDir dir;
        const std::string root = root_of(dir);
        write_tga(dir.file("evil.tga"), 4, 4, 1);
        write_tga(dir.file("lm/ok.tga"), 4, 4, 2);
        write_tga(dir.file("lm/" + tga), 4, 4, 3);
        write_tga(dir.file("other/o.tga"), 4, 4, 4);
        for (const auto& [folder, name] : left_out_files) {
            if (folder == "lm2") {
                write_dds(dir.file("evil.dds"), 4, 4, 1);
                write_dds(dir.file("lm2/" + dds), 4, 4, 1);
            }
        }
        wait_past_change_of(dir.file("other/o.tga"));
        const auto scans = std::make_shared<ScanCache>();
        ScopedLogCapture earlier;
        if (c.scans_know) TextureIndex(root, scans).textures();
        TextureIndex index(root, scans);
        c.before_last_build(index, root);
        const std::string last_root = root + c.last_root;
        std::string warnings;
        std::vector<std::string> left_out;
        for (const auto& [folder, name] : left_out_files) {
            // Named as it is on disk; its path has "/" for the "\".
            const std::string in = folder.empty() ? last_root : path_join(last_root, folder);
            warnings += "Texture file " + path_join(in, "") + name +
                        " is left out: its name holds a \"\\\", which output paths read as a folder separator\n";
            left_out.push_back(path_join(in, name));
        }
        ScopedLogCapture capture;
        EXPECT_EQ(index.textures().count(bad), 0u);
        EXPECT_EQ(capture.warnings(), warnings);
        EXPECT_EQ(index.skipped_files(bad), left_out);
        EXPECT_TRUE(index.textures().count("ok"));
    }
}

// A folder whose name holds a "\" is not entered, with its warning written, on every path by which a build finds its
// files. Its path, as every path of the index, turns the "\" into "/" and reaches another folder (x, outside the
// root), whose files were indexed in its place. Paths: every way a build learns its folders.
TEST(TextureIndex, AFolderWhoseNameHoldsABackslashIsNotEnteredHoweverItsListingWasLearnt) {
    for (const WayABuildLearns& c : ways_a_build_learns()) {
        SCOPED_TRACE(c.path);
        ScratchDir dir;
        const std::string root = root_of(dir) + "tex/";
        write_tga(dir.file("x/t.tga"), 4, 4, 1);
        write_tga(dir.file("tex/lm/ok.tga"), 4, 4, 2);
        write_tga(dir.file("tex/lm/..\\..\\x/t.tga"), 4, 4, 3);
        write_tga(dir.file("tex/other/o.tga"), 4, 4, 4);
        wait_past_change_of(dir.file("tex/other/o.tga"));
        const auto scans = std::make_shared<ScanCache>();
        ScopedLogCapture earlier;
        if (c.scans_know) TextureIndex(root, scans).textures();
        TextureIndex index(root, scans);
        c.before_last_build(index, root);
        ScopedLogCapture capture;
        EXPECT_EQ(index.textures().count("t"), 0u);
        // Named as it is on disk, and told again when a set misses one of its textures.
        const std::string refusal = "Texture folder " + root +
                                    "lm/..\\..\\x is left out: its name holds a \"\\\", which paths read as a "
                                    "folder separator";
        EXPECT_EQ(capture.warnings(), refusal + "\n");
        EXPECT_EQ(index.refused_folders(), std::vector<std::string>{refusal});
        EXPECT_TRUE(index.skipped_files("t").empty());
        EXPECT_TRUE(index.textures().count("ok"));
    }
}

// Everything an index hands out about its records, and the lines its last build wrote, in one text to compare.
std::string what_the_index_gives(TextureIndex& index, const std::string& folder) {
    std::string text;
    for (const auto& [name, info] : index.textures()) {
        text += name + " " + info->file.path + " " + std::to_string(info->file.width) + "\n";
    }
    for (const char* name : {"a", "b", "c", "z", "o", "broken"}) {
        text += std::string(name) + " left out:";
        for (const std::string& path : index.skipped_files(name)) text += " " + path;
        text += " why: " + index.skip_reason(name) + "\n";
    }
    std::vector<TextureInfo*> below;
    index.add_textures_below(folder, below);
    text += "below " + folder + ":";
    for (const TextureInfo* info : below) text += " " + info->file.path;
    text += "\nmissing:";
    for (const std::string& root : index.missing_roots()) text += " " + root;
    return text;
}

// Another spelling of the roots ("." and ".." resolved) takes their build back, and it gives every path, file left
// out, reason and line that a new build for this spelling gives. Built anew: a ".." after a link, which reaches
// another folder; nested roots, whose paths could be spelt from either; a build that wrote lines naming its paths.
TEST(TextureIndex, AnotherSpellingOfTheRootsTakesTheirBuildBackAsANewBuildWouldBe) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const MountTableOfItsOwn mount_table_of_its_own;
    ScratchDir dir;
    write_tga(dir.file("sub/a.tga"), 4, 4);
    write_tga(dir.file("sub/d/b.tga"), 4, 4);
    write_tga(dir.file("sub/d/c.tga"), 4, 4);
    write_png(dir.file("sub/d/c.png"), 8, 8);  // left out silently: the same folder
    write_tga(dir.file("other/o.tga"), 4, 4);
    write_tga(dir.file("warned/a.tga"), 4, 4);
    write_bytes(dir.file("warned/broken.png"), {1, 2, 3});
    write_tga(dir.file("deep/sub/z.tga"), 4, 4);
    write_tga(dir.file("alt/x.tga"), 4, 4);
    fs::create_directories(dir.file("deep/x"));
    fs::create_directory_symlink("deep/x", dir.file("link"));
    wait_past_change_of(dir.file("alt/x.tga"));
    const std::string r = root_of(dir);
    const struct {
        std::vector<std::string> first, then;  // root texts below the scratch folder
        bool taken_back;
    } cases[] = {
        {{"sub"}, {"./sub"}, true},
        {{"./sub/."}, {"sub"}, true},
        {{"sub/"}, {"././sub//"}, true},
        {{"sub"}, {"other/../sub/"}, true},
        {{"sub", "other"}, {"./sub", "other/."}, true},
        {{"sub", "other"}, {"sub", "./other"}, true},
        {{"sub"}, {"link/../sub"}, false},
        {{"sub", "sub/d"}, {"./sub", "sub/d"}, false},
        {{"warned"}, {"./warned"}, false},
        {{"sub", "absent"}, {"./sub", "./absent"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then[0] + (c.then.size() > 1 ? ", " + c.then[1] : ""));
        auto scans = std::make_shared<ScanCache>();
        std::string taken, written;
        int64_t records = 0, statuses = 0;
        {
            ScopedLogCapture capture;
            TextureIndex index(r + c.first[0], scans);
            for (std::size_t i = 1; i < c.first.size(); ++i) index.set_root(i, r + c.first[i]);
            index.textures();
            for (std::size_t i = 0; i < c.first.size(); ++i) index.set_root(i, i == 0 ? r + "alt" : "");
            index.textures();
            for (std::size_t i = 0; i < c.then.size(); ++i) index.set_root(i, r + c.then[i]);
            const std::size_t verbose_from = capture.verbose().size(), warnings_from = capture.warnings().size();
            const IndexWork before = index_work();
            index.textures();
            records = index_work().records - before.records;
            statuses = index_work().statuses - before.statuses;
            taken = what_the_index_gives(index, r + "sub");
            written = capture.verbose().substr(verbose_from) + capture.warnings().substr(warnings_from);
        }
        ScopedLogCapture capture;
        TextureIndex fresh(r + c.then[0], scans);
        for (std::size_t i = 1; i < c.then.size(); ++i) fresh.set_root(i, r + c.then[i]);
        EXPECT_EQ(taken, what_the_index_gives(fresh, r + "sub"));
        EXPECT_EQ(written, capture.verbose() + capture.warnings());
        EXPECT_EQ(records == 0, c.taken_back) << records;
        if (c.taken_back) {
            EXPECT_LE(statuses, 3);  // a status per folder the build read
        }
    }
}

// Two spellings of the roots whose builds cannot serve each other (a line written naming the paths, a root missing,
// nested roots, a ".." after a link reaching another folder) keep a build each: alternating between them builds
// each once, at two sizes, and each gives what a new build for its spelling gives.
TEST(TextureIndex, SpellingsThatCannotShareABuildKeepABuildEach) {
    const MountTableOfItsOwn mount_table_of_its_own;
    constexpr int cycles = 5;
    const struct {
        const char* what;
        std::vector<std::string> one, other;  // root texts below the scratch folder
        bool warned;
    } cases[] = {
        {"a line written", {"sub"}, {"./sub"}, true},
        {"a root missing", {"sub", "absent"}, {"./sub", "absent/."}, false},
        {"nested roots", {"sub", "sub/d"}, {"./sub", "sub/d"}, false},
        {"a .. after a link", {"sub"}, {"link/../sub"}, false},
    };
    for (const auto& c : cases) {
        for (const int files : {10, 20}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(files));
            ScratchDir dir;
            for (int i = 0; i < files; ++i) {
                write_tga(dir.file("sub/t" + std::to_string(i) + ".tga"), 4, 4);
                write_tga(dir.file("deep/sub/u" + std::to_string(i) + ".tga"), 4, 4);
            }
            write_tga(dir.file("sub/d/b.tga"), 4, 4);
            if (c.warned) write_bytes(dir.file("sub/broken.png"), {1, 2, 3});
            fs::create_directories(dir.file("deep/x"));
            fs::create_directory_symlink("deep/x", dir.file("link"));
            wait_past_change_of(dir.file("link"));
            const std::string r = root_of(dir);
            ScopedLogCapture capture;
            TextureIndex index(r + "sub");
            const auto use = [&](TextureIndex& target, const std::vector<std::string>& roots) {
                for (std::size_t i = 0; i < TextureIndex::root_count; ++i)
                    target.set_root(i, i < roots.size() ? r + roots[i] : "");
                target.textures();
            };
            use(index, c.one);
            use(index, c.other);
            const IndexWork before = index_work();
            for (int cycle = 0; cycle < cycles; ++cycle) {
                use(index, c.one);
                use(index, c.other);
            }
            EXPECT_EQ(index_work().records - before.records, 0);
            for (const std::vector<std::string>* roots : {&c.one, &c.other}) {
                use(index, *roots);
                TextureIndex fresh(r + "sub");
                use(fresh, *roots);
                const std::string below = r + roots->front();
                EXPECT_EQ(what_the_index_gives(index, below), what_the_index_gives(fresh, below));
            }
        }
    }
}

// A build is taken back by reading the status of its roots alone: the folders below are watched. At two sizes the
// statuses do not grow with the folders; and a change below the root, a new file, a folder replaced, a link inside
// the tree led elsewhere or the folder it leads to replaced, is seen as a new build sees it.
TEST(TextureIndex, ABuildIsTakenBackByItsRootsStatusWhileNoFolderBelowChanged) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const MountTableOfItsOwn mount_table_of_its_own;
    constexpr int cycles = 10;
    for (const int folders : {20, 40}) {
        SCOPED_TRACE(folders);
        ScratchDir dir;
        for (int i = 0; i < folders; ++i) write_tga(dir.file("sub/d" + std::to_string(i) + "/t.tga"), 4, 4);
        write_tga(dir.file("alt/x.tga"), 4, 4);
        wait_past_change_of(dir.file("alt/x.tga"));
        ScopedLogCapture capture;
        TextureIndex index(root_of(dir) + "sub");
        index.textures();
        const IndexWork before = index_work();
        for (int c = 0; c < cycles; ++c) {
            index.set_root(0, root_of(dir) + "alt");
            index.textures();
            index.set_root(0, root_of(dir) + "sub");
            index.textures();
        }
        EXPECT_EQ(index_work().records - before.records, 1);  // alt's first build
        EXPECT_LE(index_work().statuses - before.statuses, 2 * cycles + 5);
    }
    const struct {
        const char* what;
        void (*change)(const ScratchDir&);
    } changes[] = {
        {"a new file in a folder below", [](const ScratchDir& dir) { write_tga(dir.file("sub/d/e/new.tga"), 4, 4); }},
        {"a folder below replaced",
         [](const ScratchDir& dir) {
             fs::rename(dir.file("sub/d"), dir.file("gone"));
             write_tga(dir.file("sub/d/other.tga"), 4, 4);
         }},
        {"a link inside led elsewhere",
         [](const ScratchDir& dir) {
             fs::remove(dir.file("sub/d/l"));
             fs::create_directory_symlink("../../b", dir.file("sub/d/l"));
         }},
        {"the folder a link inside leads to replaced",
         [](const ScratchDir& dir) {
             fs::rename(dir.file("a"), dir.file("a_old"));
             write_tga(dir.file("a/in/replaced.tga"), 4, 4);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_tga(dir.file("sub/d/e/t.tga"), 4, 4);
        write_tga(dir.file("a/in/linked.tga"), 4, 4);
        write_tga(dir.file("b/in/elsewhere.tga"), 4, 4);
        write_tga(dir.file("alt/x.tga"), 4, 4);
        fs::create_directory_symlink("../../a", dir.file("sub/d/l"));
        wait_past_change_of(dir.file("sub/d/l"));
        ScopedLogCapture capture;
        const std::string root = root_of(dir) + "sub";
        TextureIndex index(root);
        index.textures();
        index.set_root(0, root_of(dir) + "alt");
        index.textures();
        c.change(dir);
        index.set_root(0, root);
        TextureIndex fresh(root);
        EXPECT_EQ(what_the_index_gives(index, root), what_the_index_gives(fresh, root));
    }
}

// A change below a root between two builds for it (a set's output written there, say) reads again only the folders
// it touched: at two sizes, a file added in one folder costs the same statuses, one probe and one record, and the
// build gives what a new build gives.
TEST(TextureIndex, AChangeBelowARootReadsAgainOnlyTheFoldersItTouched) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const MountTableOfItsOwn mount_table_of_its_own;
    constexpr int cycles = 3;
    for (const int folders : {20, 40}) {
        SCOPED_TRACE(folders);
        ScratchDir dir;
        for (int i = 0; i < folders; ++i) {
            for (int f = 0; f < 3; ++f) {
                write_tga(
                    dir.file("sub/d" + std::to_string(i) + "/t" + std::to_string(i) + "_" + std::to_string(f) + ".tga"),
                    4, 4);
            }
        }
        write_tga(dir.file("alt/x.tga"), 4, 4);
        wait_past_change_of(dir.file("alt/x.tga"));
        ScopedLogCapture capture;
        const std::string root = root_of(dir) + "sub";
        TextureIndex index(root);
        index.textures();
        for (int c = 0; c < cycles; ++c) {
            index.set_root(0, root_of(dir) + "alt");
            index.textures();
            const std::string added = "sub/d" + std::to_string(c) + "/new" + std::to_string(c) + ".tga";
            write_tga(dir.file(added), 4, 4);
            wait_past_change_of(dir.file(added));
            index.set_root(0, root);
            const IndexWork before = index_work();
            index.textures();
            const IndexWork after = index_work();
            EXPECT_EQ(after.records - before.records, 1) << c;
            EXPECT_EQ(after.probes - before.probes, 1) << c;
            EXPECT_LE(after.statuses - before.statuses, 12) << c;  // the root, the folder changed and its files
            EXPECT_LE(after.watches - before.watches, 2) << c;
            TextureIndex fresh(root);
            EXPECT_EQ(what_the_index_gives(index, root), what_the_index_gives(fresh, root)) << c;
        }
    }
}

// Everything an index gives for its current roots, every record's fields and the files of each name left out
// included, with the lines its last build wrote.
std::string all_the_index_gives(TextureIndex& index, const std::string& folder, const std::string& lines) {
    std::string text = what_the_index_gives(index, folder) + "\n";
    std::set<std::string> names;
    for (const auto& [name, info] : index.textures()) {
        names.insert(name);
        text += name + " " + info->file.path + " " + std::to_string(info->file.width) + "x" +
                std::to_string(info->file.height) + (info->file.is_cube ? " cube" : "") + (info->bump ? " bump" : "") +
                (info->tiled_u ? " u" : "") + (info->tiled_v ? " v" : "") + " groups " +
                std::to_string(info->groups.size()) + " at " + std::to_string(info->position.x) + "\n";
    }
    for (const char* name : {"n0", "n1", "n2", "n3", "n4", "n5", "bad0", "bad1", "bad2"}) {
        text += std::string(name) + " left out:";
        for (const std::string& path : index.skipped_files(name)) text += " " + path;
        text += " why: " + index.skip_reason(name) + "\n";
    }
    return text + lines;
}

// The random part of the tests comparing builds after changes with new builds: picks, texture files of any format,
// and what the sets write to a build (groups and positions).
class RandomTextureChanges {
public:
    explicit RandomTextureChanges(unsigned seed) : random_(seed) {}

    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    void write_image(const std::string& path, const std::string& format) {
        fs::create_directories(fs::path(path).parent_path());
        if (format == "tga") write_tga(path, 4, 4 + static_cast<uint32_t>(pick(3)));
        if (format == "png") write_png(path, 8, 4);
        if (format == "dds") write_dds(path, 4, 8);
        if (format == "bmp") write_bmp(path, 2, 2);
    }

    void write_as_sets_do(TextureIndex& index) {
        for (const auto& [name, info] : index.textures()) {
            if (pick(2) == 0) index.add_group(*info, pick(5));
            if (pick(3) == 0) index.set_position(*info, kst::Vector3(1, 2, 3));
        }
    }

private:
    std::mt19937 random_;
};

// Past the clock's tick of every change made before.
void wait_past_the_changes(const ScratchDir& dir, const std::string& tick) {
    write_bytes(dir.file("clock/" + tick), {1});
    wait_past_change_of(dir.file("clock/" + tick));
}

// Random changes below two roots between builds for them, each compared with a new index's build on a scan of its
// own: records, files left out and why, the records below the root, and every line written, in the order a walk
// gives them. Changes: files made, removed or replaced by another format, folders made, removed, renamed or replaced
// by a link, names that collide across folders and roots, files the probe refuses; the sets' groups and positions
// written between.
TEST(TextureIndex, ABuildAfterChangesBelowItsRootsIsANewBuild) {
    const MountTableOfItsOwn mount_table_of_its_own;
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        RandomTextureChanges changes(seed);
        const auto pick = [&changes](int n) { return changes.pick(n); };
        ScratchDir dir;
        const std::string r = root_of(dir);
        const std::vector<std::string> folders = {"sub", "sub/a", "sub/a/b", "sub/c", "two", "two/e", "two/e/f"};
        const char* const formats[] = {"tga", "png", "dds", "bmp"};
        for (const std::string& folder : folders) {
            changes.write_image(dir.file(folder + "/n" + std::to_string(pick(6)) + "." + formats[pick(4)]),
                                formats[pick(4)]);
        }
        fs::create_directories(dir.file("elsewhere/in"));
        write_tga(dir.file("elsewhere/in/n5.tga"), 4, 4);
        write_tga(dir.file("alt/x.tga"), 4, 4);
        wait_past_change_of(dir.file("alt/x.tga"));
        ScopedLogCapture capture;
        TextureIndex index(r + "sub");
        index.set_root(1, r + "two");
        index.textures();
        // Records made by the builds after changes, and by the new builds they are compared with.
        int64_t made = 0, made_anew = 0;
        for (int step = 0; step < 12; ++step) {
            SCOPED_TRACE(step);
            // What the sets wrote to the build before.
            changes.write_as_sets_do(index);
            index.set_root(0, r + "alt");
            index.set_root(1, "");
            index.textures();
            for (int change = pick(3) + 1; change > 0; --change) {
                // Roots stay folders: an index warns of a missing root once, a new one at each build.
                const int kind = pick(7);
                const std::size_t at = static_cast<std::size_t>(kind >= 5 ? 1 + pick(6) : pick(7));
                const std::string folder = dir.file(folders[at == 4 ? 5 : at]);
                const std::string name = "n" + std::to_string(pick(6));
                const std::string format = formats[pick(4)];
                switch (kind) {
                    case 0:
                    case 1: changes.write_image(folder + "/" + name + "." + format, format); break;
                    case 2:
                        for (const char* other : formats) fs::remove(folder + "/" + name + "." + other);
                        break;
                    case 3:
                        fs::create_directories(folder);
                        write_bytes(folder + "/bad" + std::to_string(pick(3)) + ".png", {1, 2, 3});
                        break;
                    case 4:
                        changes.write_image(folder + "/g" + std::to_string(pick(3)) + "/" + name + "." + format,
                                            format);
                        break;
                    case 5:
                        if (fs::is_directory(folder) && !fs::is_symlink(folder) && pick(2) == 0) {
                            fs::rename(folder, dir.file("gone" + std::to_string(step) + "_" + std::to_string(change)));
                        } else {
                            fs::remove_all(folder);
                        }
                        break;
                    case 6:
                        fs::remove_all(folder);
                        fs::create_directories(fs::path(folder).parent_path());
                        fs::create_directory_symlink(dir.file("elsewhere"), folder);
                        break;
                }
            }
            wait_past_the_changes(dir, "tick" + std::to_string(step));
            const std::size_t verbose_from = capture.verbose().size(), warnings_from = capture.warnings().size();
            index.set_root(0, r + "sub");
            index.set_root(1, r + "two");
            const int64_t records_before = index_work().records;
            index.textures();
            made += index_work().records - records_before;
            const std::string lines = capture.verbose().substr(verbose_from) + capture.warnings().substr(warnings_from);
            const std::string built = all_the_index_gives(index, r + "sub", lines);
            std::string expected;
            {
                ScopedLogCapture fresh_capture;
                TextureIndex fresh(r + "sub");
                fresh.set_root(1, r + "two");
                const int64_t records_before = index_work().records;
                fresh.textures();
                made_anew += index_work().records - records_before;
                expected = all_the_index_gives(fresh, r + "sub", fresh_capture.verbose() + fresh_capture.warnings());
            }
            ASSERT_EQ(built, expected);
        }
        // Only files made or changed since get a record made again.
        EXPECT_LT(2 * made, made_anew);
    }
}

// A texture changed through another name (a link to a file elsewhere or to another file of the root, a hard link
// elsewhere), by a write its folder hears of only when it is closed (a cut by path, a writer still holding it) or by
// a write in place in a folder the build reached through a link (no watch of its own) and was lent by another build
// is read again: the build taken back whole or re-walked after another change below the root gives what a new build
// gives.
TEST(TextureIndex, ATextureChangedUnheardByItsFolderIsReadAgain) {
    const struct {
        const char* what;
        void (*make)(const ScratchDir&);
        // Gives the descriptor of a writer still holding the file, or -1.
        int (*change)(const ScratchDir&);
        // The root of the builds after the first, when not the first's: a link to its folder "sub/d", whose listing
        // the first build lends.
        const char* through = nullptr;
    } shapes[] = {
        {"a link to a file elsewhere",
         [](const ScratchDir& dir) {
             write_tga(dir.file("outside/real.tga"), 8, 8);
             fs::create_symlink("../../outside/real.tga", dir.file("sub/d/t0.tga"));
         },
         [](const ScratchDir& dir) {
             write_tga(dir.file("outside/real.tga"), 16, 16);
             return -1;
         }},
        {"a link to a file elsewhere that goes",
         [](const ScratchDir& dir) {
             write_tga(dir.file("outside/real.tga"), 8, 8);
             fs::create_symlink("../../outside/real.tga", dir.file("sub/d/t0.tga"));
         },
         [](const ScratchDir& dir) {
             fs::remove(dir.file("outside/real.tga"));
             return -1;
         }},
        {"a link to a file elsewhere that becomes a folder",
         [](const ScratchDir& dir) {
             write_tga(dir.file("outside/real.tga"), 8, 8);
             fs::create_symlink("../../outside/real.tga", dir.file("sub/d/t0.tga"));
         },
         [](const ScratchDir& dir) {
             fs::remove(dir.file("outside/real.tga"));
             write_tga(dir.file("outside/real.tga/in.tga"), 4, 4);
             return -1;
         }},
        {"a link to another file of the root",
         [](const ScratchDir& dir) {
             write_tga(dir.file("sub/e/real.tga"), 8, 8);
             fs::create_symlink("../e/real.tga", dir.file("sub/d/t0.tga"));
         },
         [](const ScratchDir& dir) {
             write_tga(dir.file("sub/e/real.tga"), 16, 16);
             return -1;
         }},
        {"a hard link elsewhere",
         [](const ScratchDir& dir) {
             write_tga(dir.file("sub/d/t0.tga"), 8, 8);
             fs::create_hard_link(dir.file("sub/d/t0.tga"), dir.file("outside/t0.tga"));
         },
         [](const ScratchDir& dir) {
             write_tga(dir.file("outside/t0.tga"), 16, 16);
             return -1;
         }},
        {"a link leading nowhere when listed, whose file is made later",
         [](const ScratchDir& dir) {
             fs::create_symlink("../../outside/late.tga", dir.file("sub/d/late.tga"));
             write_tga(dir.file("sub/d/t0.tga"), 8, 8);
         },
         [](const ScratchDir& dir) {
             write_tga(dir.file("outside/late.tga"), 4, 4);
             return -1;
         }},
        {"a link looping when listed, whose loop is broken by a file made later",
         [](const ScratchDir& dir) {
             fs::create_symlink("../../outside/late.tga", dir.file("sub/d/late.tga"));
             fs::create_symlink("../sub/d/late.tga", dir.file("outside/late.tga"));
             write_tga(dir.file("sub/d/t0.tga"), 8, 8);
         },
         [](const ScratchDir& dir) {
             fs::remove(dir.file("outside/late.tga"));
             write_tga(dir.file("outside/late.tga"), 4, 4);
             return -1;
         }},
        {"a link leading to a FIFO when listed, whose FIFO is replaced by a file",
         [](const ScratchDir& dir) {
             fs::create_symlink("../../outside/late.tga", dir.file("sub/d/late.tga"));
             EXPECT_EQ(::mkfifo(dir.file("outside/late.tga").c_str(), 0600), 0);
             write_tga(dir.file("sub/d/t0.tga"), 8, 8);
         },
         [](const ScratchDir& dir) {
             fs::remove(dir.file("outside/late.tga"));
             write_tga(dir.file("outside/late.tga"), 4, 4);
             return -1;
         }},
        {"cut short by its path", [](const ScratchDir& dir) { write_tga(dir.file("sub/d/t0.tga"), 8, 8); },
         [](const ScratchDir& dir) {
             EXPECT_EQ(::truncate(dir.file("sub/d/t0.tga").c_str(), 30), 0);
             return -1;
         }},
        {"written by a writer still holding it",
         [](const ScratchDir& dir) { write_tga(dir.file("sub/d/t0.tga"), 8, 8); },
         [](const ScratchDir& dir) {
             TgaFields tga;
             tga.width = 16;
             tga.height = 16;
             tga.pixels.assign(16 * 16 * 4, 9);
             const Bytes bytes = make_tga(tga);
             const int writer = ::open(dir.file("sub/d/t0.tga").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
             EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
             return writer;
         }},
        {"written in place in a folder lent to a root that is a link to it",
         [](const ScratchDir& dir) {
             write_tga(dir.file("sub/d/t0.tga"), 8, 8);
             fs::create_directory_symlink("sub/d", dir.file("lnk"));
         },
         [](const ScratchDir& dir) {
             write_tga(dir.file("sub/d/t0.tga"), 16, 16);
             return -1;
         },
         "lnk"},
    };
    for (const auto& shape : shapes) {
        for (const bool other_change : {false, true}) {
            SCOPED_TRACE(std::string(shape.what) + (other_change ? ", with a file added in another folder" : ""));
            ScratchDir dir;
            fs::create_directories(dir.file("sub/d"));
            fs::create_directories(dir.file("outside"));
            write_tga(dir.file("sub/e/t1.tga"), 4, 4);
            write_tga(dir.file("alt/x.tga"), 4, 4);
            shape.make(dir);
            wait_past_change_of(dir.file("alt/x.tga"));
            wait_past_change_of(dir.file("sub/d/t0.tga"));
            ScopedLogCapture capture;
            TextureIndex index(root_of(dir) + "sub");
            ASSERT_EQ(index.textures().at("t0")->file.width, 8u);
            const std::string root = root_of(dir) + (shape.through ? shape.through : "sub");
            if (shape.through) {
                index.set_root(0, root);
                ASSERT_EQ(index.textures().at("t0")->file.width, 8u);
            }
            index.set_root(0, root_of(dir) + "alt");
            index.textures();
            const int writer = shape.change(dir);
            if (other_change) write_tga(dir.file("sub/e/new.tga"), 4, 4);
            write_bytes(dir.file("outside/tick"), {1});
            wait_past_change_of(dir.file("outside/tick"));
            const std::size_t verbose_from = capture.verbose().size(), warnings_from = capture.warnings().size();
            index.set_root(0, root);
            index.textures();
            const std::string lines = capture.verbose().substr(verbose_from) + capture.warnings().substr(warnings_from);
            const std::string built = all_the_index_gives(index, root, lines);
            std::string expected;
            {
                ScopedLogCapture fresh_capture;
                TextureIndex fresh(root);
                fresh.textures();
                expected = all_the_index_gives(fresh, root, fresh_capture.verbose() + fresh_capture.warnings());
            }
            if (writer >= 0) ::close(writer);
            EXPECT_EQ(built, expected);
        }
    }
}

// Builds put aside hold within a few builds' worth of paths and lines, or a few for each file the run read, however
// many files of theirs the probe refused (each a path and a warning kept): at two sizes.
TEST(TextureIndex, BuildsPutAsideHoldAFewBuildsWorthOrAFewEntriesPerFile) {
    for (const int refused : {10, 20}) {
        SCOPED_TRACE(refused);
        ScratchDir dir;
        constexpr int roots = 12;
        for (int r = 0; r < roots; ++r) {
            const std::string folder = "r" + std::to_string(r) + "/";
            write_tga(dir.file(folder + "good.tga"), 4, 4);
            for (int i = 0; i < refused; ++i) write_bytes(dir.file(folder + "bad" + std::to_string(i) + ".png"), {1});
        }
        wait_past_change_of(dir.file("r" + std::to_string(roots - 1) + "/good.tga"));
        ScopedLogCapture capture;
        auto scans = std::make_shared<ScanCache>();
        TextureIndex index(root_of(dir) + "r0/", scans);
        index.textures();
        index.set_root(0, root_of(dir) + "r1/");
        const std::size_t one_build = index.kept_entries();
        ASSERT_GE(one_build, std::size_t(2 * refused));
        for (int r = 1; r < 2 * roots; ++r) {
            index.set_root(0, root_of(dir) + "r" + std::to_string(r % roots) + "/");
            index.textures();
        }
        index.set_root(0, root_of(dir));
        EXPECT_LE(index.kept_entries(), 4 * one_build + 4 * scans->known_files());
    }
}

// Nested roots over the same files, cycled: every build after the first cycle costs a status per folder, whatever
// the number of roots, though fewer builds are kept than there are roots.
TEST(TextureIndex, NestedRootsCycledReadAStatusPerFolderAtAnyNumberOfRoots) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const MountTableOfItsOwn mount_table_of_its_own;
    const std::vector<std::string> nested = {"a/b/c/d/e", "a/b/c/d", "a/b/c", "a/b", "a", ""};
    for (const std::size_t roots : {std::size_t(3), nested.size()}) {
        for (const int files : {30, 60}) {
            SCOPED_TRACE(std::to_string(roots) + " roots, " + std::to_string(files) + " files");
            ScratchDir dir;
            for (int i = 0; i < files; ++i) write_tga(dir.file("a/b/c/d/e/t" + std::to_string(i) + ".tga"), 4, 4);
            wait_past_change_of(dir.file("a/b/c/d/e/t" + std::to_string(files - 1) + ".tga"));
            ScopedLogCapture capture;
            TextureIndex index(root_of(dir));
            for (std::size_t r = 0; r < roots; ++r) {
                index.set_root(0, root_of(dir) + nested[r]);
                index.textures();
            }
            for (int cycle = 0; cycle < 3; ++cycle) {
                for (std::size_t r = 0; r < roots; ++r) {
                    index.set_root(0, root_of(dir) + nested[r]);
                    const IndexWork before = index_work();
                    index.textures();
                    const IndexWork after = index_work();
                    EXPECT_LE(after.statuses - before.statuses, 8) << cycle << " " << r;
                    EXPECT_EQ(after.probes - before.probes, 0) << cycle << " " << r;
                    EXPECT_EQ(after.listings - before.listings, 0) << cycle << " " << r;
                    ASSERT_EQ(index.textures().size(), std::size_t(files));
                }
            }
        }
    }
}

// A folder a build kept for other roots is lent by what it is, whatever the path that reached it spells: the root
// "<dir>/." reaches "<dir>/./f0", which the build for "<dir>/f0" listed. Cycled, every build costs a status per folder.
TEST(TextureIndex, FoldersAreLentWhateverTheSpellingOfThePathThatReachedThem) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const MountTableOfItsOwn mount_table_of_its_own;
    const std::vector<std::string> roots = {".", "f0", "f1", "f2", "f3", "f4", "f5", "./f1", "f2/."};
    for (const int files : {20, 40}) {
        SCOPED_TRACE(std::to_string(files) + " files a folder");
        ScratchDir dir;
        std::string last;
        for (int f = 0; f < 6; ++f) {
            for (int i = 0; i < files; ++i) {
                last = dir.file("f" + std::to_string(f) + "/t" + std::to_string(f) + "_" + std::to_string(i) + ".tga");
                write_tga(last, 4, 4);
            }
        }
        wait_past_change_of(last);
        ScopedLogCapture capture;
        TextureIndex index(root_of(dir) + roots[0]);
        for (int cycle = 0; cycle < 4; ++cycle) {
            for (const std::string& root : roots) {
                index.set_root(0, root_of(dir) + root);
                const IndexWork before = index_work();
                const std::size_t found = index.textures().size();
                const IndexWork after = index_work();
                if (cycle == 0) continue;
                EXPECT_LE(after.statuses - before.statuses, 12) << cycle << " " << root;
                EXPECT_EQ(after.probes - before.probes, 0) << cycle << " " << root;
                EXPECT_EQ(found, std::size_t(root == "." ? 6 * files : files)) << cycle << " " << root;
            }
        }
    }
}

// Random changes below nested roots between builds for them, each build compared with a new index's: the folders a
// build kept for other roots lends are checked as the build before's are. Changes: files made, removed or replaced by
// another format, files the probe refuses, folders renamed away and made again, folders replaced by a link, links
// leading nowhere and the files later made at their end; the sets' groups and positions written between. The
// missing-root warning, given once per index, is left out of the comparison.
TEST(TextureIndex, BuildsForNestedRootsAfterChangesAreNewBuilds) {
    for (const unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        RandomTextureChanges changes(seed);
        const auto pick = [&changes](int n) { return changes.pick(n); };
        ScratchDir dir;
        const std::string r = root_of(dir);
        const std::vector<std::string> folders = {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e", "a/x", "a/b/c/y"};
        const std::vector<std::string> roots = {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e", "a/b/c/../c", "a/b/"};
        const char* const formats[] = {"tga", "png", "dds", "bmp"};
        for (const std::string& folder : folders) {
            for (int k = 0; k < 3; ++k) {
                changes.write_image(dir.file(folder + "/n" + std::to_string(pick(6)) + "." + formats[pick(4)]),
                                    formats[pick(4)]);
            }
        }
        changes.write_image(dir.file("elsewhere/in/n5.tga"), "tga");
        wait_past_the_changes(dir, "tick");
        ScopedLogCapture capture;
        auto scans = std::make_shared<ScanCache>();
        TextureIndex index(r + "a", scans);
        index.textures();
        for (int step = 0; step < 30; ++step) {
            SCOPED_TRACE(step);
            changes.write_as_sets_do(index);
            std::string root = index.root(0);
            while (root == index.root(0))
                root = r + roots[static_cast<std::size_t>(pick(static_cast<int>(roots.size())))];
            index.set_root(0, root);
            if (pick(3) == 0) {
                for (int change = pick(2) + 1; change > 0; --change) {
                    const int kind = pick(8);
                    const std::string folder = dir.file(folders[static_cast<std::size_t>(pick(7))]);
                    const std::string name = "n" + std::to_string(pick(6));
                    const std::string format = formats[pick(4)];
                    switch (kind) {
                        case 0:
                        case 1: changes.write_image(folder + "/" + name + "." + format, format); break;
                        case 2:
                            for (const char* other : formats) fs::remove(folder + "/" + name + "." + other);
                            break;
                        case 3:
                            fs::create_directories(folder);
                            write_bytes(folder + "/bad" + std::to_string(pick(3)) + ".png", {1, 2, 3});
                            break;
                        case 4:
                            if (fs::is_directory(folder) && !fs::is_symlink(folder)) {
                                const std::string aside =
                                    dir.file("gone" + std::to_string(step) + "_" + std::to_string(change));
                                fs::rename(folder, aside);
                                fs::create_directories(folder);
                                changes.write_image(folder + "/" + name + ".tga", "tga");
                            }
                            break;
                        case 5:
                            if (folder != dir.file("a")) {
                                fs::remove_all(folder);
                                fs::create_directories(fs::path(folder).parent_path());
                                fs::create_directory_symlink(dir.file("elsewhere"), folder);
                            }
                            break;
                        case 6:
                            if (fs::is_directory(folder) &&
                                !fs::exists(fs::symlink_status(folder + "/" + name + ".tga"))) {
                                fs::create_symlink(dir.file("late/" + name + ".tga"), folder + "/" + name + ".tga");
                            }
                            break;
                        case 7: changes.write_image(dir.file("late/" + name + ".tga"), "tga"); break;
                    }
                }
                wait_past_the_changes(dir, "tick" + std::to_string(step));
            }
            const std::size_t verbose_from = capture.verbose().size(), warnings_from = capture.warnings().size();
            index.textures();
            const std::string lines = capture.verbose().substr(verbose_from) + capture.warnings().substr(warnings_from);
            const std::string built = all_the_index_gives(index, root, lines);
            std::string expected;
            {
                ScopedLogCapture fresh_capture;
                TextureIndex fresh(root);
                fresh.textures();
                expected = all_the_index_gives(fresh, root, fresh_capture.verbose() + fresh_capture.warnings());
            }
            const auto strip = [](std::string text) {
                for (std::size_t at; (at = text.find("Texture root ")) != std::string::npos;) {
                    text.erase(at, text.find('\n', at) - at + 1);
                }
                return text;
            };
            ASSERT_EQ(strip(built), strip(expected));
        }
    }
}

// The file of a name that another file was taken over is left out with its path, whichever is met first: a DDS
// file is taken over any other, otherwise the first met.
TEST(TextureIndex, AFileOfANameTakenByAnotherIsLeftOutWithItsPath) {
    ScratchDir dir;
    write_tga(dir.file("a/n.tga"), 4, 4);
    write_png(dir.file("b/n.png"), 4, 4);
    write_tga(dir.file("c/m.tga"), 4, 4);
    write_dds(dir.file("d/m.dds"), 4, 4, 1);
    write_dds(dir.file("e/k.dds"), 4, 4, 1);
    write_bmp(dir.file("f/k.bmp"), 4, 4);
    write_tga(dir.file("g/j.tga"), 4, 4);
    write_png(dir.file("g/j.png"), 4, 4);
    ScopedLogCapture capture;
    const std::string root = root_of(dir);
    TextureIndex index(root);
    const struct {
        const char* name;
        const char* taken;
        std::vector<std::string> left_out;
    } cases[] = {{"n", "a/n.tga", {root + "b/n.png"}},
                 {"m", "d/m.dds", {root + "c/m.tga"}},
                 {"k", "e/k.dds", {root + "f/k.bmp"}},
                 {"j", "g/j.png", {root + "g/j.tga"}}};
    for (const auto& c : cases) {
        EXPECT_EQ(index.textures().at(c.name)->file.path, root + c.taken) << c.name;
        EXPECT_EQ(index.skipped_files(c.name), c.left_out) << c.name;
        EXPECT_EQ(index.skip_reason(c.name), "") << c.name;
    }
}

// The records below a folder are found by their resolved paths alone: the same as every record whose path begins
// with the folder's text, for every spelling of the roots and folders (the current folder, "..", names that begin
// with dots, a folder that is a prefix of another), also after a build was put aside and taken back, each record
// looked at once and none past the folder's end.
TEST(TextureIndex, TheRecordsBelowAFolderAreThoseWhosePathsBeginWithIt) {
    const MountTableOfItsOwn mount_table_of_its_own;
    ScratchDir dir;
    for (const char* file : {"a/x.tga", "a/b/y.tga", "ab/z.tga", "a.b/w.tga", "...s/v.tga", "..t/u.tga", "top.tga",
                             "lm/one.tga", "lm_old/two.tga", "other/three.png"}) {
        write_tga(dir.file(file), 4, 4);
    }
    wait_past_change_of(dir.file("other/three.png"));
    // Run from inside the tree, so that its relative spellings reach the current folder.
    struct CurrentFolder {
        std::string saved = fs::current_path().string();
        explicit CurrentFolder(const fs::path& to) { fs::current_path(to); }
        ~CurrentFolder() { (void)::chdir(saved.c_str()); }
    } inside(dir.path());
    const std::string name = dir.path().filename().string();
    const std::string absolute = dir.path().generic_string();
    struct Case {
        std::vector<std::string> roots;
        std::vector<std::string> folders;
    } cases[] = {
        {{"."}, {".", "a", "a/b", "ab", "...s", "..t", "..", "lm", "zz", "/", absolute}},
        {{"./"}, {"a", "lm", "."}},
        {{"a"}, {".", "a", "a/b", "..", "b"}},
        {{absolute}, {absolute, absolute + "/a", absolute + "/lm", "/", "."}},
        {{"../" + name + "/./lm", "a/", "other"}, {"lm", "a/b", ".", "other", "..", "/"}},
        {{"a/..", "../" + name}, {".", "../" + name + "/a", "..", "b"}},
    };
    for (const Case& c : cases) {
        TextureIndex index("/nowhere");
        for (std::size_t round = 0; round < 2; ++round) {
            // The second round takes the first round's build back after another root was indexed.
            index.set_root(0, "/nowhere");
            index.textures();
            for (std::size_t i = 0; i < c.roots.size(); ++i) index.set_root(i, c.roots[i]);
            const IndexedPathResolver resolver(index.roots());
            for (const std::string& folder : c.folders) {
                std::set<std::string> expected;
                for (const auto& [key, info] : index.textures()) {
                    if (begins_with_folder(resolver.resolve(info->file.path), folder)) expected.insert(key);
                }
                std::vector<TextureInfo*> found;
                const IndexWork before = index_work();
                index.add_textures_below(folder, found);
                const int64_t looked_at = index_work().records_looked_at - before.records_looked_at;
                std::set<std::string> got;
                for (const TextureInfo* info : found) got.insert(info->name);
                EXPECT_EQ(got, expected) << c.roots[0] << " / " << folder << " round " << round;
                EXPECT_EQ(found.size(), expected.size()) << c.roots[0] << " / " << folder;
                EXPECT_LE(looked_at, int64_t(expected.size()) + 1) << c.roots[0] << " / " << folder;
            }
        }
    }
}

}  // namespace
}  // namespace sheetcook
