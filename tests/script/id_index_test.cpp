/*
 * Checks a lookup table from ids to values that works in two ways depending on its size. With nine
 * entries it is scanned in insertion order; with ten, a lookup first sorts the entries by id and
 * groups consecutive ids into runs. Adding an entry makes the runs invalid until the next lookup
 * rebuilds them, so the tests call find before they read runs or sorted positions.
 */
#include "script/id_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace kst::script {
namespace {

using Index = BasicIdIndex<uint32_t>;

idstring id(uint32_t value) { return idstring::from_id(value); }

TEST(IdIndexTest, SmallTablesAreScannedInInsertionOrderAndNeverSorted) {
    Index index;
    EXPECT_EQ(index.find(id(1)), -1);
    // Id 3 appears at positions 1 and 3, and the scan returns the first.
    const uint32_t ids[] = {50, 3, 40, 3, 7, 9, 11, 2, 1};
    for (uint32_t i = 0; i < 9; ++i) index.add(id(ids[i]), i);
    EXPECT_EQ(index.find(id(3)), 1);
    EXPECT_EQ(index.get(id(3)), 1u);
    EXPECT_EQ(index.find(id(1)), 8);
    EXPECT_EQ(index.find(id(4)), -1);
    EXPECT_EQ(index.build_count(), 0u);
    EXPECT_EQ(index.at(0).id, 50u);
    uint32_t fallback = 99;
    // A missing id returns the fallback pointer itself, not a copy of its value.
    EXPECT_EQ(index.get(id(4), &fallback), &fallback);
    EXPECT_EQ(*index.get(id(40), &fallback), 2u);
}

TEST(IdIndexTest, ConsecutiveIdsFormOneRun) {
    Index index;
    // Ids go in from 109 down to 100 with values 0 to 9. Sorted, 105 stands at position 5 but
    // keeps its value 109 - 105 = 4.
    for (uint32_t i = 0; i < 10; ++i) index.add(id(109 - i), i);
    EXPECT_EQ(index.find(id(105)), 5);
    EXPECT_EQ(index.find(id(110)), -1);
    EXPECT_EQ(index.find(id(99)), -1);
    ASSERT_EQ(index.runs().size(), 1u);
    EXPECT_EQ(index.runs()[0].first_id, 100u);
    EXPECT_EQ(index.runs()[0].length, 10);
    EXPECT_EQ(index.at(5).value, 4u);
}

TEST(IdIndexTest, RunsSplitAtGapsAndAreRebuiltAfterAdditions) {
    Index index;
    // Sorted, these are 1 2 3, 7 8, 20, 40, 60, 80 and 100: seven runs, with id 8 at position 4.
    for (uint32_t v : {20u, 8u, 7u, 3u, 2u, 1u, 40u, 60u, 80u, 100u}) index.add(id(v), v);
    EXPECT_EQ(index.find(id(8)), 4);
    ASSERT_GE(index.runs().size(), 3u);
    const auto& runs = index.runs();
    EXPECT_EQ(runs[0].first_id, 1u);
    EXPECT_EQ(runs[0].first_index, 0u);
    EXPECT_EQ(runs[0].length, 3);
    EXPECT_EQ(runs[1].first_id, 7u);
    EXPECT_EQ(runs[1].first_index, 3u);
    EXPECT_EQ(runs[1].length, 2);
    EXPECT_EQ(runs[2].first_id, 20u);
    EXPECT_EQ(runs[2].first_index, 5u);
    EXPECT_EQ(runs[2].length, 1);
    EXPECT_EQ(runs.size(), 7u);
    index.add(id(9), 9);
    EXPECT_FALSE(index.runs_valid());
    // This lookup rebuilds the runs and the next one reuses them, hence two builds in all.
    EXPECT_EQ(index.get(id(9)), 9u);
    EXPECT_EQ(index.get(id(100)), 100u);
    EXPECT_EQ(index.build_count(), 2u);
    EXPECT_TRUE(index.runs_valid());
}

TEST(IdIndexTest, DuplicateNamesInLargeTablesFindOneOfThem) {
    Index index;
    // Ids 1 to 6 each occur twice. Which of the two is found is left open, so only the id is
    // checked.
    for (uint32_t i = 0; i < 12; ++i) index.add(id(i % 6 + 1), i);
    const int32_t at = index.find(id(2));
    ASSERT_GE(at, 0);
    EXPECT_EQ(index.at(at).id, 2u);
}

TEST(IdIndexTest, AgreesWithAMapOnRandomTables) {
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        Index index;
        std::map<uint32_t, uint32_t> expected;
        // Sizes from 0 to 299 reach both the scanned and the sorted form, and the fixed seed makes
        // a failure repeatable.
        const int size = static_cast<int>(random() % 300);
        for (int i = 0; i < size; ++i) {
            uint32_t key = random() % 600;
            while (expected.count(key) != 0) key = random() % 600;
            expected[key] = static_cast<uint32_t>(i);
            index.add(id(key), static_cast<uint32_t>(i));
        }
        for (uint32_t key = 0; key < 610; ++key) {
            const auto found = expected.find(key);
            const int32_t at = index.find(id(key));
            if (found == expected.end()) {
                ASSERT_EQ(at, -1) << key;
            } else {
                ASSERT_GE(at, 0) << key;
                ASSERT_EQ(index.at(at).value, found->second);
            }
        }
    }
}

TEST(IdIndexTest, MemberTablesKeepFullPointers) {
    IdIndex table;
    // The pointer is only compared, never followed. It needs more than 32 bits, so a table that
    // cut it down would return a different one.
    auto* fake = reinterpret_cast<MemberFactory*>(static_cast<uintptr_t>(0x7FFF12345678ull));
    table.add("wide_pointer_member", fake);
    EXPECT_EQ(table.factory(idstring("wide_pointer_member")), fake);
    EXPECT_EQ(table.factory(idstring("no_member_here")), nullptr);
}

}  // namespace
}  // namespace kst::script
