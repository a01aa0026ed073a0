/*
 * Tests byte stores that are read and written at explicit positions, together with the reference
 * counting that shares them and the conversion of path text. The handle tests follow a store's
 * lifetime through a flag given to the probe store, and compare slot numbers to see that a
 * finished count goes back to the table. The store tests pin down where reads stop, how memory
 * grows, and which operations throw and with what text. Slot and capacity figures depend on the
 * exact order of the calls before them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/errors.h"
#include "platform/file_constants.h"
#include "storage_fixtures.h"
#include "utility/data_store.h"
#include "utility/disk_error.h"
#include "utility/file_data_store.h"
#include "utility/ref_count_table.h"
#include "utility/resource_data_store.h"
#include "utility/shared_handle.h"
#include "utility/wide_path.h"

namespace {

using namespace kst;
using kst::testing::ProbeStore;
using kst::testing::TempDir;
namespace file = kst::platform::file;

// The error text is the source file, the line in brackets, then the message.
void expect_disk_error(const std::function<void()>& action, const std::string& message) {
    // The ASSERT and FAIL lines leave only this helper, not the test that called it. An exception
    // of another type is not caught here.
    try {
        action();
        FAIL() << "no DiskError for " << message;
    } catch (const DiskError& error) {
        const std::string text = error.what();
        // engine/source/<file>.cpp(<line>)<message>
        const size_t open = text.find(".cpp(");
        // If ".cpp(" was not found, this search starts at npos and gives npos too, so nothing goes
        // wrong before the assertions below report it.
        const size_t close = text.find(')', open);
        ASSERT_EQ(text.rfind("engine/source/", 0), 0u) << text;
        ASSERT_NE(open, std::string::npos) << text;
        ASSERT_NE(close, std::string::npos) << text;
        // The 5 skips ".cpp(" itself. In "a.cpp(42)x" open is 1 and close is 8, so 8 - 1 - 5 = 2
        // characters are taken from index 6: "42".
        const std::string line = text.substr(open + 5, close - open - 5);
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << text;
        EXPECT_EQ(text.substr(close + 1), message);
        ASSERT_GE(text.size(), message.size());
        EXPECT_EQ(text.substr(text.size() - message.size()), message) << text;
        // First and last occurrence coincide, so the message is in the text only once.
        EXPECT_EQ(text.find(message), text.rfind(message));
    }
}

TEST(RefCountTable, FreedSlotsAreReusedNewestFirstThenTheTableGrows) {
    RefCountTable table;
    EXPECT_EQ(table.alloc_slot(), 0u);
    EXPECT_EQ(table.alloc_slot(), 1u);
    EXPECT_EQ(table.alloc_slot(), 2u);
    EXPECT_EQ(table.release_slot(0), 0);
    // Slot 2 is freed after slot 0, so it comes back first, then 0. With no free slot left the
    // table grows to slot 3.
    EXPECT_EQ(table.release_slot(2), 0);
    EXPECT_EQ(table.alloc_slot(), 2u);
    EXPECT_EQ(table.alloc_slot(), 0u);
    EXPECT_EQ(table.alloc_slot(), 3u);
    // A fresh slot starts with a count of one, so adding a reference returns 2 and releasing it
    // returns 1.
    EXPECT_EQ(table.addref_slot(1), 2);
    EXPECT_EQ(table.release_slot(1), 1);
}

TEST(RefCountTable, ReleasingADeadSlotIsRefused) {
    RefCountTable table;
    const uint32_t slot = table.alloc_slot();
    EXPECT_EQ(table.release_slot(slot), 0);
    EXPECT_THROW(table.release_slot(slot), AssertionException);
}

TEST(SharedHandle, TheLastHolderDeletesAndTheSlotIsHandedOutNext) {
    bool destroyed = false;
    int32_t slot;
    {
        SharedHandle<DataStore> first(new ProbeStore("abc", &destroyed));
        slot = first.slot();
        {
            SharedHandle<DataStore> second(first);
            EXPECT_EQ(second.slot(), slot);
            SharedHandle<DataStore> same(first);
            same = second;  // same slot: nothing happens
            EXPECT_EQ(same.get(), first.get());
        }
        EXPECT_FALSE(destroyed);
        // A move hands over the slot without touching the count. The source is left with null and
        // -1, so its destructor has nothing to release and the probe dies with the new holder.
        SharedHandle<DataStore> moved(std::move(first));
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(first.slot(), -1);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
    // The freed slot is the newest on the free list, so the next handle gets it, provided no other
    // handle is created in between.
    SharedHandle<DataStore> next(new ProbeStore(""));
    EXPECT_EQ(next.slot(), slot);
}

TEST(SharedHandle, AssignmentReleasesTheOldObject) {
    // The flags are declared before the handles and so outlive them, since a probe reports its
    // destruction through the pointer.
    bool first_gone = false;
    bool second_gone = false;
    SharedHandle<DataStore> a(new ProbeStore("a", &first_gone));
    SharedHandle<DataStore> b(new ProbeStore("b", &second_gone));
    a = b;
    EXPECT_TRUE(first_gone);
    EXPECT_FALSE(second_gone);
    // Emptying b leaves a as the only holder of the second probe, so the probe goes only when a
    // takes over the empty handle.
    b = SharedHandle<DataStore>();
    EXPECT_FALSE(second_gone);
    a = b;
    EXPECT_TRUE(second_gone);
    EXPECT_EQ(a.slot(), -1);
}

TEST(MemoryDataStore, GrowsByAFifthPlusTen) {
    MemoryDataStore store;
    // Each growth adds a fifth of the old capacity, rounded down, plus ten: 0 gives 10, 10 gives
    // 10 + 2 + 10 = 22, then 22 + 4 + 10 = 36 and 36 + 7 + 10 = 53. The eleventh byte is the first
    // that no longer fits in 10.
    const uint32_t expected[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 22};
    for (uint32_t i = 0; i < 11; ++i) {
        const char byte = static_cast<char>(i);
        EXPECT_EQ(store.write(i, &byte, 1), 1u);
        EXPECT_EQ(store.capacity(), expected[i]) << i;
    }
    for (uint32_t i = 11; i < 23; ++i) store.write(i, "x", 1);
    EXPECT_EQ(store.capacity(), 36u);
    for (uint32_t i = 23; i < 37; ++i) store.write(i, "x", 1);
    EXPECT_EQ(store.capacity(), 53u);
}

TEST(MemoryDataStore, AWriteBeyondTheEndZeroesTheGap) {
    MemoryDataStore store;
    EXPECT_EQ(store.write(100, "abcd", 4), 4u);
    EXPECT_EQ(store.size(), 104u);
    // The usual step from an empty store would give only 10, so the capacity becomes exactly what
    // is needed, 100 + 4. The next byte grows it by the rule again: 104 + 20 + 10 = 134.
    EXPECT_EQ(store.capacity(), 104u);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(store.data()[i], 0) << i;
    store.write(104, "e", 1);
    EXPECT_EQ(store.capacity(), 134u);
    EXPECT_EQ(store.size(), 105u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(store.data()) + 100, 5), "abcde");
}

TEST(MemoryDataStore, ARangeEndingBeyond4GBIsRefusedUntouched) {
    MemoryDataStore store;
    store.write(0, "ab", 2);
    // In 32 bits this range would end at 2, the present size, and the position in the next call
    // would become 0 and overwrite the first byte. Both must be refused before size or capacity
    // changes.
    EXPECT_THROW(store.write(0xFFFFFFFEull, "abcd", 4), ErrorWithCStack);
    EXPECT_THROW(store.write(0x100000000ull, "a", 1), ErrorWithCStack);
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.capacity(), 10u);
}

TEST(MemoryDataStore, ReserveAndResizeSetTheCapacityExactly) {
    MemoryDataStore store;
    store.write(0, "abcdef", 6);
    store.reserve(100);
    EXPECT_EQ(store.capacity(), 100u);
    store.reserve(2);  // never below the size
    EXPECT_EQ(store.capacity(), 6u);
    // The two added bytes are zero, and the capacity is exactly 8, not the 6 + 1 + 10 = 17 that a
    // growing write would give.
    store.resize(8);
    EXPECT_EQ(store.size(), 8u);
    EXPECT_EQ(store.capacity(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(store.data()), 8), std::string("abcdef\0\0", 8));
    store.resize(3);
    EXPECT_EQ(store.size(), 3u);
}

TEST(MemoryStores, ReadsStopAtTheEndWithoutWrapping) {
    const char bytes[] = "01234567";
    ConstMemoryDataStore constant(bytes, 8);
    MemoryDataStore growable;
    growable.write(0, bytes, 8);
    struct Case {
        uint64_t position;
        uint32_t count;
        uint32_t expected;
    };
    // From position 5 only 8 - 5 = 3 bytes are left. The position ~0ull - 4 plus 10 wraps round to
    // 5, which looks like a range inside the store but must read nothing.
    const Case cases[] = {{0, 8, 8}, {5, 10, 3}, {8, 1, 0}, {100, 1, 0}, {~0ull - 4, 10, 0}, {7, 0, 0}};
    for (DataStore* store : {static_cast<DataStore*>(&constant), static_cast<DataStore*>(&growable)}) {
        for (const Case& c : cases) {
            char out[16] = {};
            EXPECT_EQ(store->read(c.position, out, c.count), c.expected) << c.position;
            // The comparison is skipped for empty reads because substr throws when the position
            // lies past the end, as 100 does.
            if (c.expected != 0) {
                EXPECT_EQ(std::string(out, c.expected), std::string(bytes, 8).substr(c.position, c.expected));
            }
        }
    }
}

TEST(MemoryStores, ConstAndNullStoresRefuseWithTheirTexts) {
    const char bytes[] = "ab";
    ConstMemoryDataStore constant(bytes, 2);
    try {
        constant.write(0, "x", 1);
        FAIL();
    } catch (const ErrorWithCStack& error) {
        EXPECT_STREQ(error.what(), "Cant write to const memmory data store");
    }
    EXPECT_EQ(bytes[0], 'a');

    NullDataStore null;
    EXPECT_EQ(null.write(10, "abc", 3), 3u);
    // The null store keeps no bytes, only the farthest end written: 10 + 3 = 13. This write ends
    // at 3 and so does not lower it.
    EXPECT_EQ(null.write(2, "a", 1), 1u);
    EXPECT_EQ(null.size(), 13u);
    char out[4];
    try {
        null.read(0, out, 1);
        FAIL();
    } catch (const ErrorWithCStack& error) {
        EXPECT_STREQ(error.what(), "Cant read from null data store");
    }
}

TEST(ResourceDataStore, ReadsALinkedResourceAndCutsAtItsEnd) {
    const std::string expected = "resource bytes for the store test\n";
    ResourceDataStore store(platform::current_module(), 7);
    ASSERT_NE(store.bytes(), nullptr);
    EXPECT_EQ(store.size(), expected.size());
    // Ten bytes longer than the resource, so that the read is seen to stop at the resource's end
    // and not at the buffer's.
    std::string out(expected.size() + 10, '\0');
    EXPECT_EQ(store.read(0, out.data(), static_cast<uint32_t>(out.size())), expected.size());
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // "resource " is nine characters long, so position 9 starts the word "bytes".
    EXPECT_EQ(store.read(9, out.data(), 5), 5u);
    EXPECT_EQ(out.substr(0, 5), "bytes");
    EXPECT_EQ(store.read(expected.size(), out.data(), 1), 0u);
    EXPECT_THROW(store.write(0, "x", 1), ErrorWithCStack);

    // A resource that is not found acts as an empty store: even a write returns 0, where the store
    // with a resource throws.
    ResourceDataStore missing(platform::current_module(), 8);
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(missing.read(0, out.data(), 4), 0u);
    EXPECT_EQ(missing.write(0, "x", 1), 0u);
    ResourceDataStore other_module(platform::ModuleHandle{}, 7);
    EXPECT_EQ(other_module.size(), 0u);
}

TEST(FileDataStore, OpensByDispositionAndTransfersAtPositions) {
    TempDir dir;
    const std::string path = dir.file("data.bin");
    expect_disk_error([&] { FileDataStore store(path, file::open_existing, file::generic_read, file::share_read); },
                      "Cannot open " + path);
    {
        FileDataStore store(path, file::create_always, file::generic_read | file::generic_write, file::share_read);
        EXPECT_TRUE(store.is_open());
        EXPECT_EQ(store.write(0, "hello", 5), 5u);
        // Leaves a gap from 5 to 10, which reads back as zeros, and makes the size 10 + 5 = 15.
        EXPECT_EQ(store.write(10, "world", 5), 5u);
        EXPECT_EQ(store.size(), 15u);
        char out[8] = {};
        EXPECT_EQ(store.read(10, out, 8), 5u);  // short at the end
        EXPECT_EQ(std::string(out, 5), "world");
        EXPECT_EQ(store.read(15, out, 8), 0u);
        EXPECT_EQ(store.read(1000, out, 8), 0u);
        EXPECT_EQ(store.write(3, "", 0), 0u);
    }
    // Read once the block above has closed the store. The explicit length is needed because the
    // text contains zeros.
    EXPECT_EQ(kst::testing::read_file(path), std::string("hello\0\0\0\0\0world", 15));
    {
        // Opening with open_always keeps the contents of an existing file, while create_always
        // below empties it.
        FileDataStore keep(path, file::open_always, file::generic_write, file::share_read);
        EXPECT_EQ(keep.size(), 15u);
    }
    {
        FileDataStore truncate(path, file::create_always, file::generic_write, file::share_read);
        EXPECT_EQ(truncate.size(), 0u);
    }
    {
        FileDataStore reader(path, file::open_existing, file::generic_read, file::share_read);
        expect_disk_error([&] { reader.write(0, "x", 1); }, "Cannot write to file " + path);
    }
    {
        FileDataStore writer(path, file::open_existing, file::generic_write, file::share_read);
        char out[2];
        // The file is empty by now, yet the read throws and does not return 0, because the store
        // was opened without read access.
        expect_disk_error([&] { writer.read(0, out, 1); }, "Cannot read from file " + path);
    }
}

TEST(FileDataStore, RefusesFoldersFifosAndUnknownDispositions) {
    TempDir dir;
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO ordinarily waits for a process at the other end, so the refusal must also
    // come without hanging the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo}) {
        expect_disk_error([&] { FileDataStore s(path, file::open_existing, file::generic_read, file::share_read); },
                          "Cannot open " + path);
        expect_disk_error([&] { FileDataStore s(path, file::create_always, file::generic_write, file::share_read); },
                          "Cannot open " + path);
    }
    const std::string plain = dir.file("plain");
    // A disposition of 0 is refused before anything is created, so the path must still not exist
    // afterwards.
    expect_disk_error([&] { FileDataStore s(plain, 0, file::generic_read | file::generic_write, file::share_read); },
                      "Cannot open " + plain);
    EXPECT_FALSE(std::filesystem::exists(plain));
}

TEST(FileDataStore, ReportsTheFullSizeOfAFileBeyond4GB) {
    TempDir dir;
    const std::string path = dir.file("sparse.bin");
    kst::testing::write_file(path, "");
    // Gives the file a length of 2^32 + 10 without writing data. Cut to 32 bits the size would
    // read as 10.
    std::filesystem::resize_file(path, 0x10000000Aull);
    FileDataStore store(path, file::open_existing, file::generic_read, file::share_read);
    EXPECT_EQ(store.size(), 4294967306ull);
    // Filled with ones so that the zero found afterwards must come from the file. Starting at 2^32
    // + 8, only 2 bytes are left to read.
    char out[4] = {1, 1, 1, 1};
    EXPECT_EQ(store.read(0x100000008ull, out, 4), 2u);
    EXPECT_EQ(out[0], 0);
}

TEST(WidePath, ConvertsCodePointsAndNeverReadsPastTheText) {
    EXPECT_EQ(utf8_to_wide("caf\xC3\xA9"), u"caf\u00E9");
    const std::string long_path(200, 'a');
    EXPECT_EQ(utf8_to_wide(long_path).size(), 200u);
    // The conversion stops at the first zero byte, although the string passed in is five bytes
    // long.
    EXPECT_EQ(utf8_to_wide(std::string("ab\0cd", 5)), u"ab");
    // A character beyond the 16-bit range keeps its value as a pair of units.
    const std::u16string face = utf8_to_wide("\xF0\x9F\x98\x80");
    // The four bytes encode 0x1F600. Less 0x10000 that is 0xF600; its upper ten bits, 0x3D, are
    // added to 0xD800 and its lower ten, 0x200, to 0xDC00.
    EXPECT_EQ(face, std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(wide_to_utf8(face), "\xF0\x9F\x98\x80");
    // Broken input: a stray continuation byte and a sequence cut short by the end.
    EXPECT_EQ(utf8_to_wide("a\x80"
                           "b\xE2\x82"),
              std::u16string(u"a\uFFFDb\uFFFD\uFFFD"));
    EXPECT_EQ(wide_to_utf8(u"caf\u00E9/\u20AC"), "caf\xC3\xA9/\xE2\x82\xAC");
    EXPECT_EQ(wide_to_utf8(std::u16string({0xD800, 'x'})), "\xED\xA0\x80x");  // a lone half stays as it is
}

}  // namespace
