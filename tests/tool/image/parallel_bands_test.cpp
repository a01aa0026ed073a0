#include "tool/image/parallel_bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sheetcook {
namespace {

class ParallelBands : public ::testing::Test {
protected:
    void TearDown() override { set_image_worker_count(0); }
};

TEST_F(ParallelBands, WorkerCountDefaultsToEveryCore) {
    set_image_worker_count(0);
    EXPECT_GE(image_worker_count(), 1u);
    set_image_worker_count(5);
    EXPECT_EQ(image_worker_count(), 5u);
}

TEST_F(ParallelBands, EveryRowIsVisitedOnceInGrainAlignedBands) {
    struct Case {
        int64_t count;
        int64_t grain;
        double work;
        unsigned workers;
    };
    const Case cases[] = {
        {1, 1, 1e9, 4},     {7, 32, 1e9, 8},    {100, 1, 1e9, 3}, {100, 16, 1e9, 3},
        {2048, 32, 1e9, 8}, {1000, 7, 1e9, 64}, {100, 1, 1.0, 8}, {0, 1, 1e9, 4},
    };
    for (const Case& c : cases) {
        set_image_worker_count(c.workers);
        std::vector<std::atomic<int>> visits(static_cast<std::size_t>(c.count));
        std::atomic<int> bands{0};
        for_each_band(c.count, c.grain, c.work, [&](int64_t begin, int64_t end) {
            ++bands;
            EXPECT_LT(begin, end);
            EXPECT_EQ(begin % c.grain, 0);
            if (end != c.count) {
                EXPECT_EQ(end % c.grain, 0);
            }
            for (int64_t i = begin; i < end; ++i) {
                ++visits[static_cast<std::size_t>(i)];
            }
        });
        for (int64_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(visits[static_cast<std::size_t>(i)].load(), 1) << "row " << i << " of " << c.count;
        }
        EXPECT_LE(bands.load(), static_cast<int>(c.workers));
    }
}

TEST_F(ParallelBands, SmallJobsStayOnOneBand) {
    set_image_worker_count(8);
    int bands = 0;
    for_each_band(1000, 1, 1.0, [&](int64_t begin, int64_t end) {
        ++bands;
        EXPECT_EQ(begin, 0);
        EXPECT_EQ(end, 1000);
    });
    EXPECT_EQ(bands, 1);
}

TEST_F(ParallelBands, AFailingBandIsRethrownAfterTheOthersFinish) {
    set_image_worker_count(4);
    std::atomic<int64_t> rows{0};
    EXPECT_THROW(for_each_band(400, 1, 1e9,
                               [&](int64_t begin, int64_t end) {
                                   rows += end - begin;
                                   if (begin == 0) {
                                       throw std::runtime_error("band failed");
                                   }
                               }),
                 std::runtime_error);
    EXPECT_EQ(rows.load(), 400);
}

// Bands that split their own work, and several callers at once, each get every row of their own range once.
TEST_F(ParallelBands, NestedAndConcurrentCallsCoverTheirRows) {
    set_image_worker_count(4);
    auto covered = [](int64_t count) {
        std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count));
        for_each_band(count, 1, 1e9, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) {
                ++visits[static_cast<std::size_t>(i)];
            }
        });
        for (const std::atomic<int>& v : visits) {
            if (v.load() != 1) {
                return false;
            }
        }
        return true;
    };
    std::atomic<int> failures{0};
    for_each_band(8, 1, 1e9, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
            if (!covered(50 + i)) {
                ++failures;
            }
        }
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                if (!covered(10 + t * 7 + round)) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace sheetcook
