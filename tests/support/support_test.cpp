/*
 * Checks the test helpers themselves: temporary folders, whole-file reads and writes,
 * little-endian fields and corpus replay. Tests that touch the disk work inside a TempDir of their
 * own, so they share no files and leave cleaning up to its destructor, which the first test
 * covers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/corpus_replay.h"
#include "tests/support/file_bytes.h"
#include "tests/support/le_bytes.h"
#include "tests/support/temp_dir.h"

namespace kst::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, FreshFoldersThatGoAwayWithReadOnlyContents) {
    fs::path first;
    {
        TempDir a;
        TempDir b;
        // Copied out so that the path can still be checked once the folder's owner is gone.
        first = a.path();
        EXPECT_TRUE(fs::is_directory(a.path()));
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(fs::is_empty(a.path()));
        // A locked folder holding a read-only file, as tests of refused writes leave behind.
        fs::create_directories(a.path() / "locked");
        write_file(a.file("locked/f"), "x");
        fs::permissions(a.file("locked/f"), fs::perms::owner_read);
        fs::permissions(a.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        // Only the top level is listed, so locked/f does not appear.
        EXPECT_EQ(a.entries(), std::vector<std::string>{"locked"});
    }
    EXPECT_FALSE(fs::exists(first));
}

TEST(TempDir, OnlyTheScratchKindMakesParentFolders) {
    TempDir plain;
    // TempDir only joins the path, while ScratchDir makes the folders above the file but not the
    // file.
    EXPECT_EQ(plain.file("a/b.txt"), (plain.path() / "a/b.txt").string());
    EXPECT_FALSE(fs::exists(plain.path() / "a"));
    ScratchDir scratch;
    EXPECT_EQ(scratch.file("a/b/c.txt"), (scratch.path() / "a/b/c.txt").generic_string());
    EXPECT_TRUE(fs::is_directory(scratch.path() / "a/b"));
    EXPECT_FALSE(fs::exists(scratch.path() / "a/b/c.txt"));
}

TEST(FileBytes, WritesReplaceReadsGiveBackAndFailuresNameTheFile) {
    TempDir dir;
    const std::string path = dir.file("f.bin");
    // The explicit length of 25 keeps the part after the zero byte. It is also longer than the
    // three bytes written next, so a write that failed to shorten the file would show.
    write_file(path, std::string("long contents\0with a zero", 25));
    write_bytes(path, {0, 1, 0xFF});
    EXPECT_EQ(read_bytes(path), (std::vector<uint8_t>{0, 1, 0xFF}));
    EXPECT_EQ(read_file(path), std::string("\0\1\xFF", 3));
    EXPECT_EQ(read_file(dir.file("missing")), "");
    EXPECT_TRUE(read_bytes(dir.file("missing")).empty());
    // TempDir::file makes no parent folders, so opening this path for writing must fail.
    const std::string unwritable = dir.file("no/such/folder");
    try {
        write_file(unwritable, "x");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(unwritable), std::string::npos) << error.what();
    }
}

TEST(LeBytes, FieldsRoundTripAndStayInsideTheBuffer) {
    Bytes bytes(6, 0);
    put_le16(bytes, 0, 0x1234);
    put_le32(bytes, 2, 0xA1B2C3D4u);
    EXPECT_EQ(bytes, (Bytes{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}));
    EXPECT_EQ(get_le32(bytes, 2), 0xA1B2C3D4u);
    EXPECT_EQ(get_le32(std::string(bytes.begin(), bytes.end()), 2), 0xA1B2C3D4u);
    // Four bytes from offset 3 would reach offset 6, one past the end of a six-byte buffer.
    EXPECT_THROW(put_le32(bytes, 3, 0), std::out_of_range);
    EXPECT_THROW(get_le32(bytes, 3), std::out_of_range);
    EXPECT_THROW(get_le32(std::string("abc"), 0), std::out_of_range);
    append(bytes, {7});
    append(bytes, {});
    EXPECT_EQ(bytes.size(), 7u);
    EXPECT_EQ(bytes.back(), 7);
}

// Kept outside the test because remember is a plain function and cannot capture a local; the test
// clears it before replaying.
std::vector<Bytes> replayed;
void remember(const uint8_t* data, size_t size) { replayed.emplace_back(data, data + size); }

TEST(CorpusReplay, EveryInputInNameOrderButTheReadme) {
    TempDir dir;
    // Written in reverse, so that the order of creation cannot pass for the order of names.
    write_file(dir.file("b"), "second");
    write_file(dir.file("a"), "first");
    write_file(dir.file("README.md"), "about the corpus");
    // A folder inside the corpus must be passed over, like the readme.
    fs::create_directory(dir.path() / "folder");
    EXPECT_EQ(corpus_files(dir.path()), (std::vector<fs::path>{dir.path() / "a", dir.path() / "b"}));
    replayed.clear();
    replay_corpus(dir.path(), &remember);
    EXPECT_EQ(replayed, (std::vector<Bytes>{Bytes{'f', 'i', 'r', 's', 't'}, Bytes{'s', 'e', 'c', 'o', 'n', 'd'}}));
}

}  // namespace
}  // namespace kst::testing
