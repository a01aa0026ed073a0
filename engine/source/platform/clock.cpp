#include "platform/clock.h"

#include <ctime>

namespace kst {

// The monotonic clock is consistent across processors, so the thread need not be held on one while reading.
int64_t read_performance_counter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + static_cast<int64_t>(now.tv_nsec);
}

int64_t performance_counter_frequency() { return 1000000000; }

}  // namespace kst
