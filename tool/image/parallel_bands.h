#pragma once

#include <cstdint>
#include <functional>

// Splits a range of independent rows over several threads. Every row is computed by exactly one thread with the
// same arithmetic as on one thread, so the result does not depend on the number of threads.
namespace sheetcook {

// Number of threads the image pipeline may use for one image: 0 (the default) uses every core.
void set_image_worker_count(unsigned count);
unsigned image_worker_count();

// Calls body(begin, end) on contiguous bands that cover [0, count) once, each band a multiple of `grain` rows
// except the last. `work_per_row` (any unit; a multiply-add is about 1) keeps small jobs on the calling thread.
// An exception thrown by a band is rethrown here after every band has finished.
void for_each_band(int64_t count, int64_t grain, double work_per_row,
                   const std::function<void(int64_t begin, int64_t end)>& body);

}  // namespace sheetcook
