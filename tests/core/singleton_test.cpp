/*
 * Checks how singleton objects are published, cleared and created on demand, how serial numbers
 * are given out, and that the mutex can be locked repeatedly by its owner. Misuse stops the
 * process, so those cases run as death tests in a child process, which leaves the parent's
 * singletons untouched.
 */
#include "core/singleton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// Each type passes itself to the base and so has an instance pointer of its own. Unborn is never
// constructed here, which the missing-instance test depends on.
struct Registry : kst::Singleton<Registry> {};
struct Unborn : kst::Singleton<Unborn> {};

struct Counter : kst::AutoCreatedSingleton<Counter> {
    int calls = 0;
};

TEST(Singleton, PublishesWhileAliveAndClearsOnDestruction) {
    EXPECT_EQ(Registry::try_instance(), nullptr);
    {
        Registry first;
        EXPECT_EQ(Registry::instance(), &first);
    }
    EXPECT_EQ(Registry::try_instance(), nullptr);
    // A pointer left over from `first` would make this a second live instance and stop the
    // process.
    Registry again;
    EXPECT_EQ(Registry::instance(), &again);
}

TEST(SingletonDeathTest, SecondLiveInstanceStopsTheProcess) {
    EXPECT_DEATH(
        {
            Registry first;
            Registry second;
        },
        "second instance of a singleton was constructed: .*Registry");
}

TEST(SingletonDeathTest, AskingForAMissingInstanceStopsTheProcess) {
    EXPECT_DEATH(Unborn::instance(), "used before its instance was constructed: .*Unborn");
}

TEST(AutoCreatedSingleton, CreatesOnFirstUseAndKeepsTheObject) {
    Counter* first = Counter::instance();
    ASSERT_NE(first, nullptr);
    first->calls = 5;
    EXPECT_EQ(Counter::instance(), first);
    EXPECT_EQ(Counter::instance()->calls, 5);
}

TEST(IdTagged, ObjectsGetConsecutiveSerialNumbers) {
    st::IdTagged a;
    st::IdTagged b;
    // A copy takes a new number instead of its source's.
    st::IdTagged c(a);
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(c.id, b.id + 1);
}

TEST(IdTaggedDeathTest, FirstObjectOfTheProcessGetsIdZero) {
    // A fresh process, so that no earlier test has taken a number.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            st::IdTagged first;
            std::exit(first.id == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Mutex, OwnerMayLockAgainAndOthersWait) {
    static kst::Mutex mutex;  // process-wide, as the engine keeps its locks
    int shared = 0;
    mutex.lock();
    mutex.lock();
    std::thread other([&] {
        mutex.lock();
        shared += 1;
        mutex.unlock();
    });
    // The thread can add its 1 only after both unlocks, giving 11. Had it entered earlier, this
    // write would overwrite its result and leave 10.
    shared = 10;
    mutex.unlock();
    mutex.unlock();
    other.join();
    EXPECT_EQ(shared, 11);
}

}  // namespace
