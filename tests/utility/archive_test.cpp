/*
 * Runs Archive over in-memory stores and checks bytes, position, size and errors after its calls.
 * An archive is a window onto a store with one position for both reading and writing, so tests
 * that read back what they wrote first seek to 0. Copies and sub-archives work on the same store
 * through a shared slot. Refused calls throw std::range_error, which most tests turn into text to
 * compare the exact message, and then often check that the position has not moved.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "storage_fixtures.h"
#include "utility/archive.h"

namespace {

using namespace kst;
using kst::testing::ProbeStore;

// Puts the bytes into a new store and wraps it from base 0 with their length as size. The archive
// takes over the raw pointer, so no test deletes the store itself.
Archive memory_archive(const std::string& name, const std::string& bytes, bool growable) {
    auto* store = new MemoryDataStore;
    if (!bytes.empty()) store->write(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Archive(name, store, 0, bytes.size(), growable);
}

// Returns the message of a std::range_error, or a fixed text when nothing was thrown, so a missing
// error shows up as a failed comparison. Other exception types pass through and fail the test.
std::string range_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::range_error& error) {
        return error.what();
    }
    return "(no range error)";
}

TEST(Archive, NonGrowableReadsStopAtTheSize) {
    Archive archive = memory_archive("a.bin", "0123456789", false);
    // Two of the ten bytes remain from position 8: reading 2 ends exactly at the size, reading 3
    // is refused as a whole.
    archive.set_position(8, 0);
    char out[4];
    EXPECT_EQ(archive.checked_read(out, 2), 2u);
    EXPECT_EQ(archive.position(), 10u);
    archive.set_position(8, 0);
    EXPECT_EQ(range_text([&] { archive.checked_read(out, 3); }),
              "Archive::checked_read() Attempt to read past end of archive 'a.bin'");
    EXPECT_EQ(archive.position(), 8u);
    // The position is still 8 after the refused read, so this write would end at 11. The read back
    // below shows that not even the two bytes that fit were written.
    EXPECT_EQ(range_text([&] { archive.checked_write("abc", 3); }),
              "Archive::checked_write() Attempt to write past end of archive 'a.bin'");
    char check[10];
    archive.set_position(0, 0);
    archive.checked_read(check, 10);
    EXPECT_EQ(std::string(check, 10), "0123456789");
}

TEST(Archive, GrowableWritesAndSeeksExtendTheSize) {
    Archive archive("g", new MemoryDataStore, 0, 0, true);
    archive.checked_write("abcd", 4);
    EXPECT_EQ(archive.size(), 4u);
    EXPECT_EQ(archive.position(), 4u);
    // Seeking past the end of a growable archive raises its size from 4 to 10 without a write.
    archive.set_position(10, 0);
    EXPECT_EQ(archive.position(), 10u);
    EXPECT_EQ(archive.size(), 10u);
}

TEST(Archive, SetPositionOrigins) {
    struct Case {
        int64_t offset;
        int32_t origin;
        uint64_t expected;
    };
    // Origin 0 counts from the start, 1 from the current position and 2 backwards from the end, so
    // {2, 2} gives 10 - 2 = 8. An unknown origin such as 9 goes to 0. The loop seeks to 4 before
    // each case, which makes {-2, 1} land on 2.
    const Case cases[] = {{3, 0, 3}, {2, 1, 6}, {2, 2, 8}, {0, 2, 10}, {7, 9, 0}, {-2, 1, 2}};
    Archive archive = memory_archive("p", "0123456789", false);
    archive.set_position(4, 0);
    for (const Case& c : cases) {
        archive.set_position(4, 0);
        archive.set_position(c.offset, c.origin);
        EXPECT_EQ(archive.position(), c.expected) << c.offset << " " << c.origin;
    }
    EXPECT_EQ(range_text([&] { archive.set_position(11, 0); }),
              "Archive::set_position() Attempt to seek past end of archive 'p'");
    // A position before the start would let later transfers reach below the window.
    EXPECT_EQ(range_text([&] { archive.set_position(-1, 0); }),
              "Archive::set_position() Attempt to seek before start of archive 'p'");
    // Origin 2 subtracts the offset: 10 - 11 is below zero, so the error names the start and not
    // the end.
    EXPECT_EQ(range_text([&] { archive.set_position(11, 2); }),
              "Archive::set_position() Attempt to seek before start of archive 'p'");
    Archive growable = memory_archive("q", "", true);
    // Being growable extends only the end; a seek below 0 still throws and leaves the position
    // alone.
    EXPECT_THROW(growable.set_position(-5, 1), std::range_error);
    EXPECT_EQ(growable.position(), 0u);
}

TEST(Archive, SubArchiveWindowsAreCheckedAgainstTheParent) {
    Archive parent = memory_archive("bundle", "0123456789", false);
    parent.set_position(3, 0);
    // Offset 4 plus size 6 ends exactly at the parent's 10 bytes, the largest window allowed
    // there. The window keeps its own position, so reading it leaves the parent at 3.
    Archive sub(parent, 4, 6, false);
    EXPECT_EQ(sub.base(), 4u);
    EXPECT_EQ(sub.slot(), parent.slot());
    char out[6];
    sub.read_exact(out, 6);
    EXPECT_EQ(std::string(out, 6), "456789");
    EXPECT_EQ(parent.position(), 3u);
    // The offset counts from the enclosing window: 4 + 2 puts the nested one at byte 6 of the
    // store.
    Archive nested(sub, 2, 3, false);
    nested.read_exact(out, 3);
    EXPECT_EQ(std::string(out, 3), "678");

    const std::string refused = "Attempt to grow archive bundle beyond limits";
    EXPECT_EQ(range_text([&] { Archive a(parent, 5, 6, false); }), refused);
    // One byte would fit, but a growable window is refused inside a parent of fixed size.
    EXPECT_EQ(range_text([&] { Archive a(parent, 0, 1, true); }), refused);
    // Huge values must not wrap round and pass.
    EXPECT_EQ(range_text([&] { Archive a(parent, 0xFFFFFFFFFFFFFFF0ull, 32, false); }), refused);
    // In 64 bits 4 + ~0 wraps to 3, which a plain comparison of the sum with 10 would accept.
    EXPECT_EQ(range_text([&] { Archive a(parent, 4, ~0ull, false); }), refused);

    Archive open_parent = memory_archive("g", "0123", true);
    // A growable parent sets no upper limit, so a window may reach far past its present 4 bytes.
    Archive wide(open_parent, 2, 100, true);
    EXPECT_EQ(wide.base(), 2u);
}

TEST(Archive, TypedValuesAreRawLittleEndianAndReadWhole) {
    Archive archive("v", new MemoryDataStore, 0, 0, true);
    archive.write(uint8_t{0xAB});
    archive.write(uint16_t{0x1234});
    archive.write(int32_t{-2});
    archive.write(1.5f);
    archive.write(uint64_t{0x0102030405060708ull});
    struct Quad {
        float v[4];
    };
    archive.write(Quad{{1, 2, 3, 4}});
    EXPECT_EQ(archive.size(), 1u + 2 + 4 + 4 + 8 + 16);
    const auto* bytes = static_cast<MemoryDataStore*>(archive.store())->data();
    // Values lie back to back without padding: the uint16_t at 1, the int32_t at 3, the float at 7
    // and the uint64_t at 11. The lowest byte comes first, so -2 starts with 0xFE.
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0xFE);
    EXPECT_EQ(bytes[11], 0x08);

    archive.set_position(0, 0);
    uint8_t a;
    uint16_t b;
    int32_t c;
    float d;
    uint64_t e;
    Quad f;
    archive.read(a);
    archive.read(b);
    archive.read(c);
    archive.read(d);
    archive.read(e);
    archive.read(f);
    EXPECT_EQ(a, 0xAB);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 1.5f);
    EXPECT_EQ(e, 0x0102030405060708ull);
    EXPECT_EQ(f.v[3], 4.0f);
}

TEST(Archive, AShortValueReadThrowsAndLeavesTheValueAndPosition) {
    // A growable archive bounds reads only by the store: a value cut short must not come back half-set.
    Archive growable = memory_archive("short.tga", "ab", true);
    uint32_t value = 0x11111111;
    EXPECT_EQ(range_text([&] { growable.read(value); }),
              "Archive::checked_read() Attempt to read past end of archive 'short.tga'");
    EXPECT_EQ(value, 0x11111111u);
    EXPECT_EQ(growable.position(), 0u);
    char raw[2];
    EXPECT_EQ(growable.checked_read(raw, 4), 2u);  // the raw transfer still reports what came

    auto* probe = new ProbeStore("abcdefgh");
    probe->short_by = 1;
    // Four bytes fit in this window of eight, so the size check alone would let the read pass; the
    // error has to come from the count the store delivers.
    Archive shorted("probe", probe, 0, 8, false);
    EXPECT_THROW(shorted.read(value), std::range_error);
    EXPECT_EQ(shorted.position(), 0u);
}

TEST(Archive, ZeroTerminatedTexts) {
    Archive archive("t", new MemoryDataStore, 0, 0, true);
    archive.write_cstring("abc");
    EXPECT_EQ(archive.size(), 4u);
    archive.write_cstring("");
    const std::string long_text(1300, 'x');
    archive.write_cstring(long_text);
    archive.checked_write("end", 3);  // no terminator: the store's end ends the text

    archive.set_position(0, 0);
    std::string out;
    archive.read_cstring(out);
    EXPECT_EQ(out, "abc");
    // The terminator is consumed with the text, 3 + 1 bytes, so the next read starts on the
    // following text.
    EXPECT_EQ(archive.position(), 4u);
    archive.read_cstring(out);
    EXPECT_EQ(out, "");
    archive.read_cstring(out);
    EXPECT_EQ(out, long_text);
    archive.read_cstring(out);
    EXPECT_EQ(out, "end");
    EXPECT_EQ(archive.position(), archive.size());
    // At the end a read clears the output and does not throw, so callers tell the end by the
    // position.
    archive.read_cstring(out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(archive.position(), archive.size());
}

TEST(Archive, TextsOfAWindowDoNotRunIntoTheNextEntry) {
    Archive parent = memory_archive("bundle",
                                    std::string("xxab"
                                                "cd\0",
                                                7),
                                    false);
    // No zero byte follows "ab" inside the window, so the window's end has to stop the text before
    // "cd". The position checked below counts from the window's start.
    Archive entry(parent, 2, 2, false);
    std::string out;
    entry.read_cstring(out);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(entry.position(), 2u);
    Archive lines = memory_archive("l", "one\ntwo", false);
    Archive first(lines, 0, 2, false);
    first.read_line(out);
    EXPECT_EQ(out, "on");
}

TEST(Archive, ReadLineSplitsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string long_line(700, 'k');
    // A carriage return is dropped only directly before a line feed, so "a\rb" stays whole. A zero
    // byte also ends a line: "ab\0cd\n" gives "ab" and then "cd". The last empty entry in a list
    // is a read at the end.
    const Case cases[] = {
        {"one\r\ntwo\nthree", {"one", "two", "three", ""}},
        {"\r\n\nx", {"", "", "x", ""}},
        {"a\rb\r\n", {"a\rb", ""}},
        {long_line + "\r\nz", {long_line, "z"}},
        {std::string("ab\0cd\n", 6), {"ab", "cd", ""}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        Archive archive = memory_archive("lines", c.bytes, false);
        for (const std::string& expected : c.lines) {
            // The old content shows that read_line replaces the output, even when the line is
            // empty.
            std::string out = "stale";
            archive.read_line(out);
            EXPECT_EQ(out, expected) << c.bytes.substr(0, 20);
            EXPECT_LE(archive.position(), archive.size());
        }
        EXPECT_EQ(archive.position(), archive.size());
    }
}

TEST(Archive, WriteLineEndsWithCarriageReturnAndLineFeed) {
    Archive archive("w", new MemoryDataStore, 0, 0, true);
    archive.write_line("x");
    EXPECT_EQ(archive.size(), 3u);
    const auto* bytes = static_cast<MemoryDataStore*>(archive.store())->data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "x\r\n");
}

TEST(Archive, CopiesShareTheStoreAndTheLastOneDeletesIt) {
    bool destroyed = false;
    // Created on the heap so that it can be deleted while its two copies still use the store.
    auto* original = new Archive("s", new ProbeStore("abc", &destroyed), 0, 3, false);
    Archive copy(*original);
    Archive assigned;
    assigned = *original;
    EXPECT_EQ(copy.slot(), original->slot());
    delete original;
    EXPECT_FALSE(destroyed);
    // Assigning an empty archive gives up this copy's share; the store must stay alive for the
    // read through the last one.
    copy = Archive();
    EXPECT_FALSE(destroyed);
    char out[3];
    assigned.read_exact(out, 3);
    assigned = Archive();
    EXPECT_TRUE(destroyed);
}

TEST(Archive, TheEmptyArchiveOfAFailedOpen) {
    Archive empty;
    EXPECT_EQ(empty.name(), "");
    EXPECT_EQ(empty.store(), nullptr);
    EXPECT_EQ(empty.slot(), -1);
    EXPECT_TRUE(empty.growable());
    EXPECT_EQ(empty.size(), 0u);
    char out[1];
    // It counts as growable but has no store, so a read fails with an AssertionException and not a
    // range error. Test store() for null before using the result of an open.
    EXPECT_THROW(empty.checked_read(out, 1), AssertionException);
}

}  // namespace
