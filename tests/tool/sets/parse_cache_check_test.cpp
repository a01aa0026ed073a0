#include "tool/sets/parse_cache_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tool/log/log_channels.h"
#include "tool/sets/failure_text.h"
#include "tool/sets/set_reader.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"
#include "xml/xml_limits.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;

void write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A game's folder and a mod's folder mounted over it, both holding cfg/x.xml; one of them holds a parse cache of
// it that is newer than both texts and damaged.
class ParseCacheOfTwoMounts : public ::testing::TestWithParam<bool> {
protected:
    ParseCacheOfTwoMounts() {
        vfs_.mount("", &game_, false);
        vfs_.mount("", &mod_, false);  // consulted first: it answers for cfg/x.xml
        write(game_dir_.file("cfg/x.xml"), "<game/>");
        write(mod_dir_.file("cfg/x.xml"), "<mod/>");
        const auto earlier = fs::last_write_time(mod_dir_.file("cfg/x.xml")) - std::chrono::hours(1);
        fs::last_write_time(game_dir_.file("cfg/x.xml"), earlier);
        fs::last_write_time(mod_dir_.file("cfg/x.xml"), earlier);
        // Written after the texts' times are set: setting them changes their status, which a cache must not
        // predate.
        const kst::testing::TempDir& holder = GetParam() ? mod_dir_ : game_dir_;
        // The version the loader reads, then a string count no cache can hold.
        write(holder.file("cfg/x.xml.bin"), std::string("XML\x01\xff\xff\xff\xff", 8));
    }

    kst::testing::TempDir game_dir_;
    kst::testing::TempDir mod_dir_;
    kst::VirtualFileSystem vfs_;
    kst::DiskFileSystem game_{game_dir_.path().string()};
    kst::DiskFileSystem mod_{mod_dir_.path().string()};
    ScopedLogCapture capture_;
};

// The check asks the mount that answers for the document, as the load does: a damaged cache of another mount is
// none of its business, and one of the answering mount is passed over with a warning.
TEST_P(ParseCacheOfTwoMounts, OnlyTheAnsweringMountsCacheIsProbed) {
    const bool answering_holds_it = GetParam();
    kst::XMLDocument document;
    pass_over_unusable_parse_cache(document, "cfg/x.xml", "x.xml");
    EXPECT_EQ(document.no_cache(), answering_holds_it);
    EXPECT_EQ(capture_.warnings().find("Ignored the parse cache ") != std::string::npos, answering_holds_it)
        << capture_.warnings();
    ASSERT_TRUE(document.load("cfg/x.xml"));
    EXPECT_EQ(document.name(), "mod");
}

INSTANTIATE_TEST_SUITE_P(Holder, ParseCacheOfTwoMounts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "answering_mount" : "other_mount");
                         });

// A set-definition file on the disk, mounted at the root, an hour older than anything written after it.
struct DefinitionsOnDisk {
    DefinitionsOnDisk() {
        vfs.mount("/", &disk, false);
        write(text, "<r/>");
        fs::last_write_time(text, fs::last_write_time(text) - std::chrono::hours(1));
    }
    const kst::testing::TempDir dir;
    kst::VirtualFileSystem vfs;
    kst::DiskFileSystem disk{"/"};
    const std::string text = dir.file("Defs/Sets.xml");
};

// A parse cache that holds more than a read may take is passed over naming it as the operating system knows it, in
// its own case, with the limit it passed: the engine's form of its path is no name the user knows.
TEST(ParseCacheCheck, ACacheOverALimitIsNamedAsTheSystemKnowsIt) {
    const kst::XMLLimits limits = kst::xml_limits();
    kst::xml_limits().max_nodes = 2;
    const DefinitionsOnDisk disk;
    const std::string& text = disk.text;
    // One string, "r"; a root element r with three childless r elements; no included files.
    std::string cache("XML\x01", 4);
    const auto word = [&cache](uint32_t value) { cache.append(reinterpret_cast<const char*>(&value), 4); };
    word(1);
    cache.append("r", 2);
    for (const uint32_t children : {3u, 0u, 0u, 0u}) {
        word(kst::XMLNode::ELEMENT);
        word(0);
        word(0);
        word(children);
    }
    word(0);
    write(text + ".bin", cache);
    ScopedLogCapture capture;
    kst::XMLDocument document;
    pass_over_unusable_parse_cache(document, vfs_path_for(text), "Defs/Sets.xml");
    kst::xml_limits() = limits;
    EXPECT_TRUE(document.no_cache());
    const std::string cache_file = fs::canonical(text + ".bin").string();
    EXPECT_EQ(capture.warnings(), "Ignored the parse cache " + cache_file + " and read Defs/Sets.xml itself: " +
                                      cache_file + ": Nodes over the limit of 2\n");
}

// A cache damaged after the check passed it (written anew between the check and the load) ends the load: its failure
// names the cache as the operating system knows it, not in the engine's form of its path.
TEST(ParseCacheCheck, ACacheDamagedAfterTheCheckIsNamedAsTheSystemKnowsIt) {
    const DefinitionsOnDisk disk;
    const std::string& text = disk.text;
    ScopedLogCapture capture;
    kst::XMLDocument document;
    pass_over_unusable_parse_cache(document, vfs_path_for(text), "Defs/Sets.xml");
    EXPECT_FALSE(document.no_cache());
    // One string, "r"; a root element named by string 7, which the table does not have.
    std::string cache("XML\x01", 4);
    const auto word = [&cache](uint32_t value) { cache.append(reinterpret_cast<const char*>(&value), 4); };
    word(1);
    cache.append("r", 2);
    for (const uint32_t value : {uint32_t(kst::XMLNode::ELEMENT), 7u, 0u, 0u, 0u}) word(value);
    write(text + ".bin", cache);
    std::string failure;
    try {
        document.load(vfs_path_for(text));
    } catch (const std::exception& error) {
        failure = describe_failure(error, "Defs/Sets.xml");
    }
    EXPECT_EQ(failure, fs::canonical(text + ".bin").string() + ": corrupt XML parse cache: string index out of range");
}

}  // namespace
}  // namespace sheetcook
