#pragma once

#include <cstdint>

namespace kst {

// The high-resolution counter: a monotonic reading that never goes back, in ticks of
// performance_counter_frequency() per second. Readers must divide by the frequency, never assume it.
int64_t read_performance_counter();

// Ticks of read_performance_counter() per second.
int64_t performance_counter_frequency();

}  // namespace kst
