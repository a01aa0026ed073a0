/*
 * Exercises a read-only data store that serves reads from a ring of file blocks and requests the
 * following block ahead of need. Tests about sizes, contents and 64-bit offsets use real files,
 * either through the path constructor or through an asynchronous reader opened with and without
 * the direct flag. Tests about request order and failures swap in an in-memory reader that records
 * what the store asks for and completes only when told to. Others reach the store through archives
 * opened from a disk file system. Within a test the store keeps its window between reads, so later
 * expectations depend on the earlier reads and their order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/async_read.h"
#include "storage_fixtures.h"
#include "utility/archive.h"
#include "utility/cached_file_data_store.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"

namespace {

using namespace kst;
using kst::testing::disk_error_text;
using kst::testing::ends_with;
using kst::testing::pattern_bytes;
using kst::testing::read_file;
using kst::testing::TempDir;
using kst::testing::write_file;

constexpr uint32_t kb = 1024;

// A reader over bytes in memory whose requests stay in flight until the store waits for them, unless told
// otherwise; it can refuse to start or to finish.
class ScriptedReader : public platform::BlockReader {
public:
    explicit ScriptedReader(std::string bytes) : bytes_(std::move(bytes)) {}

    int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
    // Remembers a single request and copies nothing yet; a second start before wait() would
    // overwrite the first. A refused request returns before it is recorded, so started lists only
    // accepted ones.
    Start start(uint64_t offset, void* destination, uint32_t length) override {
        if (fail_start) return Start::failed;
        // Whole-number division, exact only for requests aligned to 1 KB: offset 7168 with length
        // 1024 is recorded as {7, 1}.
        started.push_back({offset / kb, length / kb});
        offset_ = offset;
        destination_ = destination;
        length_ = length;
        in_flight_ = true;
        return Start::pending;
    }
    // Reporting true does not deliver the bytes: with finish_at_once set the request counts as
    // finished, but the destination is filled only by wait().
    bool finished() override { return !in_flight_ || finish_at_once; }
    int64_t wait() override {
        ++waits;
        // Cleared before the failure check, so a failed wait also ends the request and the reader
        // can take a new one.
        in_flight_ = false;
        if (fail_wait) return -1;
        // Keeps the unsigned subtraction below from wrapping when the offset lies past the end.
        if (offset_ >= bytes_.size()) return 0;
        const uint64_t n = std::min<uint64_t>(length_, bytes_.size() - offset_);
        std::memcpy(destination_, bytes_.data() + offset_, n);
        return static_cast<int64_t>(n);
    }

    bool fail_start = false;
    bool fail_wait = false;
    bool finish_at_once = false;
    std::vector<std::pair<uint64_t, uint32_t>> started;  // (first block, blocks) of each request
    int waits = 0;

private:
    std::string bytes_;
    uint64_t offset_ = 0;
    void* destination_ = nullptr;
    uint32_t length_ = 0;
    bool in_flight_ = false;
};

// The result is cut to the count the store reports, so a short read shows up as a shorter string
// as well as in got.
std::string read_range(DataStore& store, uint64_t position, uint32_t count, uint32_t* got = nullptr) {
    std::string out(count, '\0');
    const uint32_t n = store.read(position, out.data(), count);
    if (got != nullptr) *got = n;
    out.resize(n);
    return out;
}

TEST(CachedFileDataStore, RingSizeFollowsTheFile) {
    TempDir dir;
    struct Case {
        size_t bytes;
        int32_t blocks;
    };
    // The store is built with 192 KB of cache in 64 KB blocks, so the ring holds at most three.
    // 100 bytes need one block, 200 KB would need four and is capped at three, and an empty file
    // gets none.
    for (const Case c : {Case{100, 1}, Case{200 * kb, 3}, Case{1000 * kb, 3}, Case{0, 0}}) {
        std::string name = std::to_string(c.bytes);
        name += ".bin";
        const std::string path = dir.file(name);
        write_file(path, pattern_bytes(c.bytes));
        CachedFileDataStore store(path, 192, 64);
        EXPECT_TRUE(store.is_open());
        EXPECT_EQ(store.size(), c.bytes);
        EXPECT_EQ(store.block_size(), 64 * 1024);
        EXPECT_EQ(store.block_count(), c.blocks) << c.bytes;
        char out[16];
        EXPECT_EQ(store.read(0, out, 0), 0u);
        // Reading exactly at the end gives zero bytes, not an error; for the empty file this is
        // also position 0.
        EXPECT_EQ(store.read(c.bytes, out, 16), 0u);
    }
}

TEST(CachedFileDataStore, ReadsEveryByteOfAFileLargerThanTheRing) {
    TempDir dir;
    const std::string path = dir.file("big.bin");
    const std::string bytes = pattern_bytes(300 * kb + 123);
    write_file(path, bytes);
    for (const bool direct : {true, false}) {
        int error = 0;
        auto reader = platform::AioBlockReader::open(path, direct, error);
        ASSERT_NE(reader, nullptr) << error;
        CachedFileDataStore store(std::move(reader), path, 192, 64);
        std::string front_to_back;
        for (uint64_t position = 0; position < bytes.size(); position += kb) {
            front_to_back += read_range(store, position, kb);
            if (position == 0) {
                // Either state is valid, because a real read-ahead may already have completed and
                // been counted by the time of the check.
                EXPECT_TRUE(store.request_pending() || store.cached_blocks() > 1);  // the next block is on its way
            }
        }
        ASSERT_EQ(front_to_back.size(), bytes.size());
        EXPECT_TRUE(front_to_back == bytes);

        // Reads anywhere, backwards, across block borders and longer than the ring.
        std::mt19937 random(direct ? 7 : 11);
        // Fixed seeds make a failing sequence repeatable. Every tenth count may reach almost 260
        // KB, more than the 192 KB ring, and positions run up to 99 bytes past the end.
        for (int i = 0; i < 300; ++i) {
            const uint64_t position = random() % (bytes.size() + 100);
            const uint32_t count = i % 10 == 0 ? static_cast<uint32_t>(random() % (260 * kb)) : random() % (3 * kb);
            uint32_t got = 0;
            const std::string piece = read_range(store, position, count, &got);
            const uint64_t expected = position >= bytes.size() ? 0 : std::min<uint64_t>(count, bytes.size() - position);
            ASSERT_EQ(got, expected) << position << " " << count;
            // The start is clamped because substr throws when it begins beyond the string's size.
            ASSERT_TRUE(piece == bytes.substr(std::min<uint64_t>(position, bytes.size()), expected)) << position;
        }
        // Takes six bytes from block 0 and four from block 1.
        EXPECT_EQ(read_range(store, 64 * kb - 6, 10), bytes.substr(64 * kb - 6, 10));
        EXPECT_EQ(read_range(store, bytes.size() - 3, 10), bytes.substr(bytes.size() - 3));
    }
}

TEST(CachedFileDataStore, TheWindowSlidesAndReadsAhead) {
    // The store owns the reader through the unique_ptr; this raw pointer is for inspection and is
    // usable only while the store lives.
    auto* reader = new ScriptedReader(pattern_bytes(10 * kb));
    CachedFileDataStore store(std::unique_ptr<platform::BlockReader>(reader), "fake", 3, 1);
    EXPECT_EQ(store.block_count(), 3);

    EXPECT_EQ(read_range(store, 10, 5).size(), 5u);
    // Block 0 was loaded alone and block 1 was asked for at once, without waiting.
    EXPECT_EQ(reader->started, (std::vector<std::pair<uint64_t, uint32_t>>{{0, 1}, {1, 1}}));
    EXPECT_EQ(store.first_block(), 0);
    EXPECT_EQ(store.cached_blocks(), 1);
    EXPECT_TRUE(store.request_pending());

    // A finished read-ahead is counted at the start of the next read.
    reader->finish_at_once = true;
    read_range(store, 20, 1);
    EXPECT_EQ(store.cached_blocks(), 2);
    EXPECT_EQ(reader->started.back(), (std::pair<uint64_t, uint32_t>{2, 1}));

    // Reading block 1 keeps block 0 (the one before it) and everything after.
    read_range(store, kb + 5, 1);
    EXPECT_EQ(store.first_block(), 0);
    // Block 2 drops block 0 and keeps block 1.
    read_range(store, 2 * kb, 1);
    // With three slots, block 0 sat in slot 0 and block 1 in slot 1, so dropping block 0 moves the
    // start of the ring to slot 1 without moving data.
    EXPECT_EQ(store.first_block(), 1);
    EXPECT_EQ(store.ring_start(), 1);

    // Block 7 is far past the window: the ring empties and block 7 is loaded afresh.
    read_range(store, 7 * kb + 1, 2);
    EXPECT_EQ(store.first_block(), 7);
    EXPECT_EQ(store.ring_start(), 0);
    // The load of block 7 is the last request but one, since the read-ahead that follows it comes
    // last.
    EXPECT_EQ(reader->started[reader->started.size() - 2], (std::pair<uint64_t, uint32_t>{7, 1}));

    // Nothing is asked for past the end of the file.
    read_range(store, 9 * kb, 100);
    read_range(store, 9 * kb + 200, 100);
    // The file has blocks 0 to 9, so first plus count may be at most 10.
    for (const auto& request : reader->started) EXPECT_LT(request.first + request.second, 11u);
}

TEST(CachedFileDataStore, RefusedRequestsThrowAndLeaveNothingToWaitFor) {
    auto* reader = new ScriptedReader(pattern_bytes(10 * kb));
    auto store = std::make_unique<CachedFileDataStore>(std::unique_ptr<platform::BlockReader>(reader), "fake", 3, 1);
    reader->fail_start = true;
    char out[4];
    EXPECT_TRUE(ends_with(disk_error_text([&] { store->read(0, out, 4); }), "Cannot start io request"));
    EXPECT_FALSE(store->request_pending());
    EXPECT_EQ(store->cached_blocks(), 0);
    store.reset();  // must not wait for a request that never started

    auto* failing = new ScriptedReader(pattern_bytes(10 * kb));
    CachedFileDataStore second(std::unique_ptr<platform::BlockReader>(failing), "fake", 3, 1);
    failing->fail_wait = true;
    EXPECT_TRUE(ends_with(disk_error_text([&] { second.read(0, out, 4); }), "Cannot complete pending io request"));
    EXPECT_EQ(second.cached_blocks(), 0);
    failing->fail_wait = false;
    // The same store recovers after a failed wait: nothing was counted as cached, so block 0 is
    // requested again.
    EXPECT_EQ(second.read(0, out, 4), 4u);
}

TEST(CachedFileDataStore, IsReadOnlyAndReportsFilesItCannotOpen) {
    TempDir dir;
    const std::string path = dir.file("ro.bin");
    write_file(path, "abcdef");
    {
        CachedFileDataStore store(path, 192, 64);
        EXPECT_EQ(store.write(0, "zz", 2), 0u);
        EXPECT_EQ(read_range(store, 2, 100), "cdef");
    }
    EXPECT_EQ(read_file(path), "abcdef");
    const std::string missing = dir.file("missing.bin");
    // The constructor itself throws, so the message is caught from construction and no read is
    // needed.
    const std::string text = disk_error_text([&] { CachedFileDataStore store(missing, 192, 64); });
    EXPECT_TRUE(ends_with(text, "Cannot open cache " + missing)) << text;
    // A directory exists but cannot serve as a cache file, and it gives the same message as a
    // missing path.
    EXPECT_TRUE(ends_with(disk_error_text([&] { CachedFileDataStore store(dir.path().string(), 192, 64); }),
                          "Cannot open cache " + dir.path().string()));
}

TEST(CachedFileDataStore, ArchivesOnTheCachedStoreStayInsideTheFile) {
    TempDir dir;
    const std::string bytes = pattern_bytes(70 * kb) + std::string("last line\r\nend");
    write_file(dir.file("lines.txt"), bytes);
    write_file(dir.file("empty.txt"), "");
    DiskFileSystem disk(dir.path().string());
    Archive archive = disk.open("lines.txt", "rc");
    // 70 KB lies inside the second 64 KB block, so the text is not in the first block of the file.
    archive.set_position(70 * kb, 0);
    std::string line;
    archive.read_line(line);
    EXPECT_EQ(line, "last line");
    // The last line has no line ending, so the end of the file has to finish it.
    archive.read_line(line);
    EXPECT_EQ(line, "end");
    archive.read_cstring(line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(archive.position(), archive.size());

    Archive empty = disk.open("empty.txt", "rc");
    EXPECT_EQ(empty.size(), 0u);
    empty.read_cstring(line);
    EXPECT_EQ(line, "");
    empty.read_line(line);
    EXPECT_EQ(line, "");
}

TEST(CachedFileDataStore, FilesBeyond4GBAreReadAtTheirRealOffsets) {
    TempDir dir;
    const std::string path = dir.file("sparse.bin");
    const uint64_t beyond = 0x100000000ull;
    write_file(path, "0123456789");
    // Growing the file fills the gap with zero bytes, which the read across the 4 GB border below
    // expects.
    std::filesystem::resize_file(path, beyond + 10);
    {
        // Opening for both reading and writing keeps the existing contents; output mode alone
        // would truncate the file.
        std::fstream patch(path, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(static_cast<std::streamoff>(beyond));
        patch.write("ABCDEFGHIJ", 10);
    }
    for (const bool direct : {true, false}) {
        int error = 0;
        auto reader = platform::AioBlockReader::open(path, direct, error);
        ASSERT_NE(reader, nullptr) << error;
        CachedFileDataStore store(std::move(reader), path, 192, 64);
        EXPECT_EQ(store.size(), beyond + 10);
        // Block 65,536 starts at 2^32: an offset kept in 32 bits would land on block 0.
        EXPECT_EQ(read_range(store, beyond + 2, 100), "CDEFGHIJ");
        // Straddles 2^32: three zero bytes from the gap, then the first three letters. The
        // explicit length is needed because the literal starts with null characters.
        EXPECT_EQ(read_range(store, beyond - 3, 6), std::string("\0\0\0ABC", 6));
        EXPECT_EQ(read_range(store, 0, 4), "0123");
    }
    DiskFileSystem disk(dir.path().string());
    for (const std::string mode : {"r", "rc"}) {
        Archive archive = disk.open("sparse.bin", mode);
        EXPECT_EQ(archive.size(), beyond + 10) << mode;
        // Origin 2 counts back from the end with a positive offset: size 2^32 + 10 less 8 is 2^32
        // + 2, where "C" stands.
        archive.set_position(8, 2);
        char tail[8];
        archive.read_exact(tail, 8);
        EXPECT_EQ(std::string(tail, 8), "CDEFGHIJ") << mode;
    }
}

TEST(CachedFileDataStore, DestroyingWithAReadAheadInFlightIsSafe) {
    TempDir dir;
    const std::string path = dir.file("flight.bin");
    write_file(path, pattern_bytes(400 * kb));
    for (int i = 0; i < 20; ++i) {
        // Built and destroyed on each pass. The offsets, 0 to 190 KB, fall in blocks 0 to 2 of a
        // seven-block file, so there is a next block to read ahead. A request still running at
        // destruction would write into the store's buffers, so it must be over before they are
        // freed.
        CachedFileDataStore store(path, 192, 64);
        char out[8];
        store.read(static_cast<uint64_t>(i) * 10 * kb, out, 8);
    }
}

}  // namespace
