#include "tool/text/partial_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace sheetcook {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PartialFileTest : public ::testing::Test {
protected:
    PartialFileTest()
        : dir_(fs::temp_directory_path() / ("kst_partial_file_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~PartialFileTest() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

    fs::path dir_;
};

TEST_F(PartialFileTest, TheTargetAppearsOnlyWhenPublished) {
    const std::string target = (dir_ / "atlas.dds").string();
    {
        PartialFile file(target);
        EXPECT_NE(file.path(), target);
        EXPECT_EQ(fs::path(file.path()).parent_path(), dir_);  // beside it, so the rename stays on one device
        std::ofstream(file.path()) << "whole";
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(file.publish());
    }
    EXPECT_EQ(contents(target), "whole");
    EXPECT_EQ(entries(), 1u);

    // Two files for one target do not share their unfinished copies.
    PartialFile first(target), second(target);
    EXPECT_NE(first.path(), second.path());
}

TEST_F(PartialFileTest, ATargetWithTheLongestNameAnEntryMayHaveCanBeWritten) {
    for (size_t length : {size_t(200), size_t(240), size_t(255)}) {
        const std::string name = std::string(length - 4, 'n') + ".dds";
        const std::string target = (dir_ / name).string();
        PartialFile file(target);
        EXPECT_LE(fs::path(file.path()).filename().string().size(), 255u);
        EXPECT_EQ(fs::path(file.path()).parent_path(), dir_);
        std::ofstream(file.path()) << name;
        ASSERT_TRUE(file.publish()) << length;
        EXPECT_EQ(contents(target), name);
    }
    EXPECT_EQ(entries(), 3u);
}

TEST_F(PartialFileTest, AnUnpublishedFileIsRemovedAndTheTargetKept) {
    const std::string target = (dir_ / "tdb_atlas_set.xml").string();
    std::ofstream(target) << "old";
    {
        PartialFile file(target);
        std::ofstream(file.path()) << "half";
    }
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(PartialFileTest, WriteWholeFileReplacesTheTargetOrLeavesItAsItWas) {
    const std::string target = (dir_ / "list.xml").string();
    EXPECT_TRUE(write_whole_file(target, "abc", 3));
    EXPECT_EQ(contents(target), "abc");
    EXPECT_TRUE(write_whole_file(target, "", 0));
    EXPECT_EQ(contents(target), "");

    // A folder that does not exist, and a folder standing where the file belongs.
    EXPECT_FALSE(write_whole_file((dir_ / "missing" / "list.xml").string(), "abc", 3));
    fs::create_directories(dir_ / "taken");
    EXPECT_FALSE(write_whole_file((dir_ / "taken").string(), "abc", 3));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
    EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace sheetcook
