/*
 * Checks that interning turns equal texts into equal small ids and that a text can be read back
 * from its id. Ids are handed out in order of first interning, so the order of calls in a test
 * decides the numbers it expects. Cases that expect fixed ids or counts therefore build their own
 * table, while the last case uses the process-wide instance behind idstring and compares its count
 * before and after.
 */
#include "script/idstring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::script {
namespace {

TEST(IdStringTableTest, FreshTableHasEmptyTextAsIdZeroAndHandsOutDenseIds) {
    IdStringTable table;
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(table.intern("").id(), 0u);
    EXPECT_EQ(table.intern("first").id(), 1u);
    EXPECT_EQ(table.intern("second").id(), 2u);
    EXPECT_EQ(table.intern("first").id(), 1u);
    EXPECT_EQ(table.count(), 3);
    EXPECT_EQ(table.text(1), "first");
    EXPECT_EQ(table.text(2), "second");
    EXPECT_EQ(table.lookup("third"), -1);
}

TEST(IdStringTableTest, CaseMattersAndEmbeddedZeroBytesAreComparedInFull) {
    IdStringTable table;
    EXPECT_NE(table.intern("Name").id(), table.intern("name").id());
    // The length is passed because a plain C string would end at the zero byte. Both texts hash
    // alike since hashing stops there, so telling them apart rests on comparing the stored texts.
    const std::string a("ab\0c", 4);
    const std::string b("ab\0d", 4);
    EXPECT_EQ(IdStringTable::hash(a), IdStringTable::hash(b));
    const idstring ia = table.intern(a);
    const idstring ib = table.intern(b);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(table.text(ia.id()), a);
    EXPECT_EQ(table.text(ib.id()), b);
}

TEST(IdStringTableTest, HashValues) {
    EXPECT_EQ(IdStringTable::hash(""), 0u);
    // 97 plus 97 >> 5, which is 3, gives 100.
    EXPECT_EQ(IdStringTable::hash("a"), 100u);
    // A leading 0xFF byte counts as -1: running value 0xFFFFFFFF, plus its arithmetic shift (-1) gives -2.
    EXPECT_EQ(IdStringTable::hash("\xFF"), 2u);
    EXPECT_EQ(IdStringTable::hash(std::string("a\0zzz", 5)), 100u);
    // A final value of -2^31 still maps to a non-negative hash.
    EXPECT_EQ(IdStringTable::finish_hash(0x7C1F07C2u), 0x80000000u);
    EXPECT_EQ(0x80000000u % 1000u, 648u);
}

TEST(IdStringTableTest, IndexGrowsBeforeMoreThanHalfItsBucketsAreUsed) {
    IdStringTable table;
    // Names 1 to 499 plus the empty text use 500 of 1000 buckets, exactly half, which is still
    // allowed; one more name makes 501 and forces the growth.
    for (int i = 1; i < 500; ++i) table.intern("name" + std::to_string(i));
    EXPECT_EQ(table.count(), 500);
    EXPECT_EQ(table.bucket_count(), 1000);
    EXPECT_EQ(table.occupied(), 500);
    table.intern("one more");
    EXPECT_EQ(table.bucket_count(), 1211);
    EXPECT_EQ(table.occupied(), 501);
    for (int i = 1; i < 500; ++i) EXPECT_EQ(table.lookup("name" + std::to_string(i)), i);
    for (int i = 0; i < 300; ++i) table.intern("more" + std::to_string(i));
    EXPECT_EQ(table.bucket_count(), 1767);
    EXPECT_EQ(table.lookup("one more"), 500);
}

TEST(IdStringTableTest, TextReferencesStayValidWhileTheTableGrows) {
    IdStringTable table;
    const idstring id = table.intern("kept");
    const std::string& text = table.text(id.id());
    for (int i = 0; i < 200000; ++i) table.intern("grow" + std::to_string(i));
    EXPECT_GT(table.capacity(), IdStringTable::initial_capacity);
    EXPECT_EQ(text, "kept");
    // "kept" has id 1 and "grow0" id 2, so "grow199999" gets 199999 + 2.
    EXPECT_EQ(table.lookup("grow199999"), 200001);
}

TEST(IdStringTest, ProcessWideInterning) {
    const idstring a("some interned text");
    const int32_t count = IdStringTable::instance().count();
    const idstring b(std::string("some interned text"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(IdStringTable::instance().count(), count);
    EXPECT_EQ(a.str(), "some interned text");
    EXPECT_EQ(idstring().id(), 0u);
    EXPECT_EQ(idstring("").id(), 0u);
    EXPECT_EQ(idstring().str(), "");

    idstring assigned;
    assigned = std::string("another text");
    EXPECT_EQ(assigned.str(), "another text");
    const idstring later("yet another text");
    EXPECT_LT(assigned, later);
    EXPECT_NE(assigned, later);
}

}  // namespace
}  // namespace kst::script
