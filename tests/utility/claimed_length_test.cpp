/*
 * Checks that a length claimed by stored data is refused when the store holds fewer bytes,
 * whichever way the file was opened. One byte string becomes five openers, four disk modes and a
 * growable memory archive, and each test repeats the same expectations over all of them. A refusal
 * is recognised by how its message begins, so an unrelated range error does not count as one. The
 * database tests load hand-built or shortened record files and read a static maximum on the probe
 * class to learn how large a window a record was given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "persistent_test_classes.h"
#include "scene/record_arrays.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/archive.h"
#include "utility/data_store.h"
#include "utility/disk_file_system.h"
#include "utility/object_database.h"
#include "utility/persistent_type_registry.h"

namespace {

using namespace kst;
using kst::testing::TempDir;
using kst::testing::TestNode;
using kst::testing::TestOther;
using kst::testing::TestRegistry;
using kst::testing::write_file;

// Copies the four bytes as they lie in memory, so the field has the byte order of the machine
// running the test. The explicit length keeps zero bytes, which a C string would stop at.
std::string u32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// A record that tells how many bytes the window it is loaded from claims.
class WindowProbe : public PersistentObject {
public:
    static constexpr uint32_t class_type_id = 0x7E5700F1;
    // Static because the database creates the probes through the registered factory and the tests
    // delete them; the figure must outlive every instance. SetUp clears it.
    static inline uint64_t largest_window = 0;

    bool is_a(uint32_t id) const override { return id == class_type_id || PersistentObject::is_a(id); }
    uint32_t type_id() const override { return class_type_id; }
    void load(Archive& archive, ReferenceMap& references) override {
        // Noted before the base class loads, so an oversized window is recorded even if that load
        // throws.
        largest_window = std::max(largest_window, archive.size());
        PersistentObject::load(archive, references);
    }
};

// The bytes as a file opened in each way a host reads a stored file: read-only, cached, the two update modes,
// and a growable memory archive.
struct Opening {
    std::string mode;
    std::function<Archive()> open;
};

std::vector<Opening> openings(const TempDir& dir, const std::string& bytes) {
    write_file(dir.file("stored.bin"), bytes);
    // Each disk opener holds a share of the file system, which keeps it alive after this function
    // returns.
    auto disk = std::make_shared<DiskFileSystem>(dir.path().string());
    std::vector<Opening> all;
    for (const char* mode : {"r", "rc", "r+", "rw"}) {
        all.push_back({mode, [disk, mode] { return disk->open("stored.bin", mode); }});
    }
    // The bytes are captured by value because callers pass temporaries that are gone before the
    // openers run.
    all.push_back({"memory", [bytes] {
                       auto* store = new MemoryDataStore;
                       store->write(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
                       return Archive("memory", store, 0, bytes.size(), true);
                   }});
    return all;
}

// Returns false both when nothing is thrown and when a range_error has another text. Any other
// exception type passes through and fails the test.
bool is_window_refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::range_error& error) {
        return std::string(error.what()).find("Attempt to grow archive") == 0;
    }
    return false;
}

TEST(ClaimedLengths, AWindowNeverClaimsMoreThanItsStoreHoldsInAnyMode) {
    TempDir dir;
    for (const Opening& opening : openings(dir, "0123456789")) {
        SCOPED_TRACE(opening.mode);
        Archive archive = opening.open();
        ASSERT_NE(archive.store(), nullptr);
        EXPECT_EQ(archive.readable(), 10u);
        EXPECT_NO_THROW(archive.require_readable(10));
        EXPECT_THROW(archive.require_readable(11), std::range_error);
        // The most that a window at offset 4 may claim is the 6 bytes the store holds after it.
        EXPECT_EQ(Archive(archive, 4, 6, false).size(), 6u);
        EXPECT_TRUE(is_window_refusal([&] { Archive(archive, 4, 7, false); }));
        // The end wraps round: UINT64_MAX - 2 + 5 is 2 in 64 bits, which a plain comparison of the
        // sum with 10 would accept.
        EXPECT_TRUE(is_window_refusal([&] { Archive(archive, UINT64_MAX - 2, 5, false); }));
        EXPECT_TRUE(is_window_refusal([&] { Archive(archive, 0, uint64_t{1} << 30, false); }));
        // What is readable counts from the position: 10 - 4 leaves 6, so asking for 7 must throw.
        archive.set_position(4, 0);
        EXPECT_EQ(archive.readable(), 6u);
        EXPECT_THROW(archive.require_readable(7), std::range_error);
        if (archive.growable()) {
            // A growable archive may be moved past the end, but that claims nothing to read there.
            archive.set_position(100, 0);
            EXPECT_EQ(archive.readable(), 0u);
            EXPECT_TRUE(is_window_refusal([&] { Archive(archive, 0, 100, false); }));
            // Nor may a window that grows start where its positions would wrap round to the file's first bytes.
            EXPECT_TRUE(is_window_refusal([&] { Archive(archive, UINT64_MAX - 9, 0, true); }));
            EXPECT_TRUE(
                is_window_refusal([&] { Archive(Archive(archive, 2, 0, true), uint64_t{INT64_MAX}, 0, true); }));
        }
    }
}

TEST(ClaimedLengths, RecordArraysAreRefusedBeforeAnythingIsAllocated) {
    TempDir dir;
    for (const Opening& opening : openings(dir, std::string(64, 'x'))) {
        SCOPED_TRACE(opening.mode);
        Archive archive = opening.open();
        std::vector<uint32_t> entries;
        // 2^28 entries of 4 bytes claim 1 GiB from a 64-byte file. Capacity is checked below, not
        // just size, because a reservation made before the refusal would show there.
        EXPECT_THROW(read_record_array(archive, uint32_t{1} << 28, entries), std::range_error);
        EXPECT_EQ(entries.capacity(), 0u);
        // 16 entries take exactly the 64 bytes, so this also shows that the refused read left the
        // position at the start.
        read_record_array(archive, 16, entries);
        EXPECT_EQ(entries.size(), 16u);
    }
}

class ClaimedDatabaseLengths : public ::testing::Test {
protected:
    void SetUp() override {
        PersistentTypeRegistry::instance()->add(WindowProbe::class_type_id,
                                                []() -> PersistentObject* { return new WindowProbe; });
        WindowProbe::largest_window = 0;
    }
    // Also frees what a load left behind when a failed ASSERT ends the test early.
    void TearDown() override { database.delete_objects(); }

    TestRegistry types;
    ObjectDatabase database;
};

TEST_F(ClaimedDatabaseLengths, ARecordClaimingAGigabyteIsRefusedInEveryMode) {
    // Six bytes: the five letters and the literal's closing zero.
    const std::string payload = std::string("probe", 6);
    const std::string good = u32(1) + u32(WindowProbe::class_type_id) + u32(1) + u32(6) + payload;
    // Differs from the good record only in the fourth word, the payload length: 1 GiB claimed in a
    // file of 4 * 4 + 6 = 22 bytes.
    const std::string claiming = u32(1) + u32(WindowProbe::class_type_id) + u32(1) + u32(1u << 30) + payload;
    TempDir dir;
    for (const Opening& opening : openings(dir, good)) {
        SCOPED_TRACE(opening.mode);
        Archive archive = opening.open();
        database.load_content(archive);
        ASSERT_EQ(database.objects().size(), 1u);
        // Emptied so that the next mode again expects exactly one object.
        database.delete_objects();
    }
    EXPECT_EQ(WindowProbe::largest_window, 6u);
    TempDir claimed_dir;
    for (const Opening& opening : openings(claimed_dir, claiming)) {
        SCOPED_TRACE(opening.mode);
        Archive archive = opening.open();
        EXPECT_TRUE(is_window_refusal([&] { database.load_content(archive); }));
        EXPECT_TRUE(database.objects().empty());
    }
    // No record was ever handed a window larger than the file.
    EXPECT_EQ(WindowProbe::largest_window, 6u);
}

TEST_F(ClaimedDatabaseLengths, ACutFileIsRefusedAlikeInEveryMode) {
    TestNode first("first", 7);
    TestOther last;
    last.set_name("the_last_object_of_the_file");
    ObjectDatabase saved;
    saved.objects().push_back(&first);
    saved.objects().push_back(&last);
    Archive out("saved", new MemoryDataStore, 0, 0, true);
    saved.save_content(out);
    // The two objects live on the stack and were only lent to the list, so it is emptied before
    // the database goes away.
    saved.objects().clear();
    const auto* store = static_cast<MemoryDataStore*>(out.store());
    const std::string whole(reinterpret_cast<const char*>(store->data()), store->size());
    for (size_t cut : {1, 6, 20}) {
        SCOPED_TRACE(cut);
        TempDir dir;
        for (const Opening& opening : openings(dir, whole.substr(0, whole.size() - cut))) {
            SCOPED_TRACE(opening.mode);
            Archive archive = opening.open();
            EXPECT_TRUE(is_window_refusal([&] { database.load_content(archive); }));
            EXPECT_TRUE(database.objects().empty());
        }
    }
}

}  // namespace
