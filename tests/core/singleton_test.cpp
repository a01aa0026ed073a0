#include "core/singleton.h"

#include <gtest/gtest.h>

namespace {

struct Registry : kst::Singleton<Registry> {};

struct Counter : kst::AutoCreatedSingleton<Counter> {
    int calls = 0;
};

TEST(Singleton, PublishesWhileAliveAndClearsOnDestruction) {
    EXPECT_EQ(Registry::instance(), nullptr);
    {
        Registry first;
        EXPECT_EQ(Registry::instance(), &first);
    }
    EXPECT_EQ(Registry::instance(), nullptr);
    Registry again;
    EXPECT_EQ(Registry::instance(), &again);
}

TEST(SingletonDeathTest, SecondLiveInstanceStopsTheProcess) {
    EXPECT_DEATH(
        {
            Registry first;
            Registry second;
        },
        "second instance of a singleton");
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
    st::IdTagged c(a);
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(c.id, b.id + 1);
}

TEST(Mutex, OwnerMayLockAgain) {
    kst::Mutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    mutex.unlock();
}

}  // namespace
