/*
 * The tests check a change counter that starts at zero or a given value and goes up by one per
 * call.
 */
#include "core/versioned_object.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst {
namespace {

struct Producer : VersionedObject {
    Producer() = default;
    explicit Producer(uint32_t initial) : VersionedObject(initial) {}
};

TEST(VersionedObjectTest, StartsAtZeroAndCountsChanges) {
    Producer producer;
    EXPECT_EQ(producer.version(), 0u);
    producer.increment_version();
    producer.increment_version();
    EXPECT_EQ(producer.version(), 2u);
    EXPECT_EQ(Producer(1).version(), 1u);
}

TEST(VersionedObjectTest, WrapsAfterTheLargestVersion) {
    Producer producer(UINT32_MAX);
    producer.increment_version();
    // Versions can repeat after a wrap, so a larger number does not prove a later change.
    EXPECT_EQ(producer.version(), 0u);
}

}  // namespace
}  // namespace kst
