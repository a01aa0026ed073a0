// The row view of placed boxes: the widest and the first free runs of each row as boxes come and go.
#include <gtest/gtest.h>

#include <vector>

#include "tool/pack/row_occupancy.h"

namespace sheetcook {
namespace {

constexpr int32_t kNone = RowOccupancy::no_gap;

TEST(RowOccupancy, GapsOfEachRowFollowTheBoxes) {
    RowOccupancy rows(20, 4);
    rows.add(Box{3, 0, 4, 2});   // columns 3..6 of rows 0 and 1
    rows.add(Box{10, 1, 5, 3});  // columns 10..14 of rows 1 to 3
    rows.add(Box{0, 3, 2, 1});   // columns 0..1 of row 3

    struct Case {
        int32_t row;
        int32_t widest;
        int32_t first_of_3;
        int32_t first_of_6;
        int32_t first_of_14;
    };
    const Case cases[] = {
        {0, 13, 0, 7, kNone},     // free: 0..2, 7..19
        {1, 5, 0, kNone, kNone},  // free: 0..2, 7..9, 15..19
        {2, 10, 0, 0, kNone},     // free: 0..9, 15..19
        {3, 8, 2, 2, kNone},      // free: 2..9, 15..19
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rows.widest_gap(c.row), c.widest) << "row " << c.row;
        EXPECT_EQ(rows.first_gap(c.row, 3), c.first_of_3) << "row " << c.row;
        EXPECT_EQ(rows.first_gap(c.row, 6), c.first_of_6) << "row " << c.row;
        EXPECT_EQ(rows.first_gap(c.row, 14), c.first_of_14) << "row " << c.row;
    }

    rows.remove(Box{10, 1, 5, 3});
    EXPECT_EQ(rows.widest_gap(1), 13);
    EXPECT_EQ(rows.first_gap(1, 14), kNone);
    EXPECT_EQ(rows.first_gap(2, 20), 0);
    EXPECT_EQ(rows.first_gap(3, 18), 2);
    ASSERT_EQ(rows.boxes_by_top().size(), 2u);
    EXPECT_EQ(rows.boxes_by_top()[1].y, 3);

    // A box that was never added changes nothing.
    rows.remove(Box{3, 0, 4, 1});
    EXPECT_EQ(rows.widest_gap(0), 13);
    EXPECT_EQ(rows.boxes_by_top().size(), 2u);

    rows.clear();
    EXPECT_TRUE(rows.boxes_by_top().empty());
    for (int32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(rows.widest_gap(row), 20);
        EXPECT_EQ(rows.first_gap(row, 20), 0);
    }
}

// Boxes reaching over the atlas edges count only inside it; full rows and boxes covering the same columns of
// a row (boxes of a caller that overlap) leave no gap behind.
TEST(RowOccupancy, EdgesFullRowsAndCoveringBoxes) {
    RowOccupancy rows(10, 3);
    rows.add(Box{-4, 0, 6, 1});  // columns 0..1 of row 0
    rows.add(Box{8, -2, 5, 3});  // columns 8..9 of row 0
    rows.add(Box{0, 2, 10, 5});  // all of row 2
    rows.add(Box{2, 1, 6, 1});
    rows.add(Box{3, 1, 2, 1});  // inside the one before
    EXPECT_EQ(rows.widest_gap(0), 6);
    EXPECT_EQ(rows.first_gap(0, 6), 2);
    EXPECT_EQ(rows.first_gap(0, 7), kNone);
    EXPECT_EQ(rows.widest_gap(1), 2);
    EXPECT_EQ(rows.first_gap(1, 2), 0);
    EXPECT_EQ(rows.widest_gap(2), 0);
    EXPECT_EQ(rows.first_gap(2, 1), kNone);

    rows.remove(Box{2, 1, 6, 1});
    EXPECT_EQ(rows.widest_gap(1), 5);  // columns 5..9
    EXPECT_EQ(rows.first_gap(1, 3), 0);
    EXPECT_EQ(rows.first_gap(1, 4), 5);

    // A box wholly outside is listed but covers nothing.
    rows.add(Box{12, 0, 3, 3});
    EXPECT_EQ(rows.boxes_by_top().size(), 5u);
    EXPECT_EQ(rows.widest_gap(0), 6);
}

}  // namespace
}  // namespace sheetcook
