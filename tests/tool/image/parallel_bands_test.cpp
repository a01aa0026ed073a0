#include "tool/image/parallel_bands.h"
#include "tool/image/item_turns.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tool/image/fi_bitmap.h"
#include "tool/log/log_channels.h"
#include "tool/text/partial_file.h"

// Every thread-local destructor the program registers passes here (the C++ runtime asks the C library for it, and
// this program's definition comes first); the C library ends the process when it has no memory for one.
std::atomic<int> thread_exit_registrations{0};

extern "C" int __cxa_thread_atexit_impl(void (*destroy)(void*), void* object, void* owner) {
    ++thread_exit_registrations;
    using Register = int (*)(void (*)(void*), void*, void*);
    static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl"));
    return next(destroy, object, owner);
}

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

// The first failing band's exception comes back, whichever band fails first in time, and no band runs on after.
TEST_F(ParallelBands, TheFirstFailingBandIsRethrownOnceTheOthersStop) {
    set_image_worker_count(4);
    std::atomic<int> running{0};
    try {
        for_each_band(400, 1, 1e9, [&](int64_t begin, int64_t) {
            ++running;
            if (begin == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --running;
                throw std::runtime_error("band 0");
            }
            --running;
            throw std::runtime_error("a later band");
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "band 0");
    }
    EXPECT_EQ(running.load(), 0);
}

// An item whose log record finds no memory fails as its body would: the caller gets std::bad_alloc once the others
// have stopped, on whichever thread the item ran, and the pool goes on serving later calls.
TEST_F(ParallelBands, AnItemWithoutMemoryForItsRecordFailsTheCall) {
    set_image_worker_count(4);
    for (int64_t nth = 1; nth <= 8; ++nth) {
        std::atomic<int> ran{0};
        fail_item_recording_at(nth);
        // Items that take a moment, so that they spread over the threads.
        EXPECT_THROW(for_each_item(8,
                                   [&](int64_t) {
                                       ++ran;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                   }),
                     std::bad_alloc)
            << "item " << nth;
        fail_item_recording_at(0);
        EXPECT_LT(ran.load(), 8) << "item " << nth;
        std::atomic<int> after{0};
        for_each_item(8, [&](int64_t) { ++after; });
        EXPECT_EQ(after.load(), 8) << "item " << nth;
    }
}

// An item whose recording fails at the end of its set-up gives the thread back its nesting depth and channels: on the
// calling thread (which runs the first item; a budget lets no second item start beside it) later calls record each
// item at the depth of an outermost call, and the caller's lines reach its own channels.
TEST_F(ParallelBands, AnItemWhoseRecordingFailsLeavesTheThreadAsItWas) {
    set_image_worker_count(2);
    ScopedLogCapture capture;
    for (int round = 0; round < 3; ++round) {
        fail_item_recording_at(1);
        EXPECT_THROW(for_each_item(
                         2, [](int64_t) {}, [](int64_t) { return int64_t{1}; }, 1),
                     std::bad_alloc);
        fail_item_recording_at(0);
        *warnings_log << "caller " << round << std::endl;
        for_each_item(4, [](int64_t i) { *warnings_log << "item " << i << std::endl; });
    }
    std::string expected;
    for (int round = 0; round < 3; ++round) {
        expected += "caller " + std::to_string(round) + "\nitem 0\nitem 1\nitem 2\nitem 3\n";
    }
    EXPECT_EQ(capture.warnings(), expected);
}

// A new pool thread registers no thread-exit destructor for what items use (their log records, the log channels,
// FreeImage's last message, the publish condition): memory may have run out by the time it first runs an item.
TEST_F(ParallelBands, PoolThreadsRegisterNoThreadExitDestructors) {
    const auto item = [](int64_t) {
        *warnings_log << "item" << std::endl;
        take_freeimage_message();
        const ScopedPublishCondition condition([] { return true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // This thread's own are made before counting.
    item(0);
    // More threads than any other test starts, so that new ones run items.
    set_image_worker_count(48);
    const int before = thread_exit_registrations.load();
    for_each_item(96, item);
    EXPECT_EQ(thread_exit_registrations.load(), before);
}

// What items log reaches the caller's channels in item order, up to and including the first failing item, with
// any number of threads; items after a failure may be left out but never log.
TEST_F(ParallelBands, ItemsLogInItemOrderUpToTheFirstFailure) {
    for (const unsigned workers : {1u, 3u, 8u}) {
        set_image_worker_count(workers);
        ScopedLogCapture capture;
        std::string expected_debug;
        std::string expected_warnings;
        for (int i = 0; i < 40; ++i) {
            expected_debug += "item " + std::to_string(i) + "\n";
            if (i % 7 == 3) {
                expected_warnings += "warning " + std::to_string(i) + "\n";
            }
        }
        for_each_item(40, [](int64_t i) {
            // Later items finish first.
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (40 - i)));
            *debug_log << "item " << i;
            if (i % 7 == 3) {
                log_line(warnings_log, "warning " + std::to_string(i));
            }
            log_line(debug_log, "");
        });
        EXPECT_EQ(capture.debug(), expected_debug) << workers << " workers";
        EXPECT_EQ(capture.warnings(), expected_warnings) << workers << " workers";

        ScopedLogCapture failing;
        EXPECT_THROW(for_each_item(40,
                                   [](int64_t i) {
                                       log_line(debug_log, std::to_string(i));
                                       if (i == 12 || i == 30) {
                                           throw std::runtime_error(std::to_string(i));
                                       }
                                   }),
                     std::runtime_error);
        std::string up_to_failure;
        for (int i = 0; i <= 12; ++i) {
            up_to_failure += std::to_string(i) + "\n";
        }
        EXPECT_EQ(failing.debug(), up_to_failure) << workers << " workers";
    }
}

// Items start only while the weights of the running items stay within the budget; an item heavier than the budget
// runs alone.
TEST_F(ParallelBands, WeightedItemsKeepToTheBudget) {
    set_image_worker_count(8);
    const std::vector<int64_t> weights = {3, 3, 3, 10, 1, 1, 1, 1, 1, 1, 4, 4, 2};
    std::mutex mutex;
    int64_t running = 0;  // weight of the items running
    int64_t peak = 0;
    bool heavy_alone = true;
    std::vector<int64_t> started;
    for_each_item(
        static_cast<int64_t>(weights.size()),
        [&](int64_t i) {
            const int64_t w = weights[static_cast<std::size_t>(i)];
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // Something already runs beside a heavy item, or something starts beside one.
                if ((w > 8 && running != 0) || running > 8) {
                    heavy_alone = false;
                }
                running += w;
                if (w <= 8) {
                    peak = std::max(peak, running);
                }
                started.push_back(i);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::lock_guard<std::mutex> lock(mutex);
            running -= w;
        },
        [&](int64_t i) { return weights[static_cast<std::size_t>(i)]; }, 8);
    EXPECT_LE(peak, 8);
    EXPECT_TRUE(heavy_alone);
    ASSERT_EQ(started.size(), weights.size());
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

// A caller waiting for the items of its nested call helps only with work that cannot wait for anything below it on
// its own stack: never with a later item of the call its item belongs to, which would wait there for the earlier
// item forever. The schedule is forced, with one pool thread: outer item 1 may start only once a call made by the
// nested call's second item (on the pool thread) runs its first item; then outer item 0's thread, its own nested item
// ended, looks for work at once and finds outer item 1 and that newer call's second item free. Waits have a limit so
// that a fault ends the test instead of hanging it.
TEST_F(ParallelBands, ACallerWaitingForItsNestedCallNeverRunsALaterItemOfItsOwnCall) {
    set_image_worker_count(2);
    std::mutex mutex;
    std::condition_variable changed;
    bool newer_first_started = false;
    bool newer_second_done = false;
    bool outer_first_done = false;
    bool waited_too_long = false;
    std::atomic<bool> second_may_start{false};
    std::atomic<bool> first_running{false};
    std::atomic<bool> ran_on_top{false};
    std::thread::id first_thread;
    const auto set = [&](bool& flag) {
        const std::lock_guard<std::mutex> lock(mutex);
        flag = true;
        changed.notify_all();
    };
    const auto wait_for = [&](const bool& flag) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return flag; })) {
            waited_too_long = true;
        }
    };
    const auto newer_item = [&](int64_t k) {
        if (k == 0) {
            second_may_start = true;
            set(newer_first_started);
            wait_for(newer_second_done);
        } else {
            set(newer_second_done);
        }
    };
    const auto nested_item = [&](int64_t n) {
        if (n == 0) {
            wait_for(newer_first_started);
        } else {
            for_each_item(2, newer_item);
        }
    };
    const auto outer_item = [&](int64_t i) {
        if (i == 0) {
            first_thread = std::this_thread::get_id();
            first_running = true;
            for_each_item(2, nested_item);
            first_running = false;
            set(outer_first_done);
        } else if (std::this_thread::get_id() == first_thread && first_running) {
            ran_on_top = true;  // waiting for item 0 here would never end
        } else {
            wait_for(outer_first_done);
        }
    };
    // Item 1 weighs too much to start beside item 0 until the newer call runs.
    const auto weight = [&](int64_t i) -> int64_t { return i == 1 && !second_may_start.load() ? 100 : 1; };
    for_each_item(2, outer_item, weight, 2);
    EXPECT_FALSE(ran_on_top.load());
    EXPECT_FALSE(waited_too_long);
}

// Items that finish out of order pass their turns in item order; after a failure the later items are told so.
TEST_F(ParallelBands, ItemTurnsGoInItemOrderAndReportAnEarlierFailure) {
    set_image_worker_count(6);
    std::mutex mutex;
    std::vector<int64_t> order;
    std::vector<char> told_failed(12, 0);
    ItemTurns turns(12);
    EXPECT_THROW(for_each_item(12,
                               [&](int64_t i) {
                                   TurnGuard turn(turns, i);
                                   std::this_thread::sleep_for(std::chrono::milliseconds(12 - i));
                                   if (i == 7) {
                                       throw std::runtime_error("item 7");
                                   }
                                   if (!turns.wait_for_earlier(i)) {
                                       told_failed[static_cast<std::size_t>(i)] = 1;
                                       return;
                                   }
                                   const std::lock_guard<std::mutex> lock(mutex);
                                   order.push_back(i);
                               }),
                 std::runtime_error);
    EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
    for (int64_t i = 8; i < 12; ++i) {
        // Left out, or told that an earlier item failed.
        EXPECT_TRUE(told_failed[static_cast<std::size_t>(i)] != 0 ||
                    std::find(order.begin(), order.end(), i) == order.end());
    }
}

}  // namespace
}  // namespace sheetcook
