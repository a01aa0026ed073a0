#pragma once

#include <cstdint>
#include <functional>

// Shares independent pieces of work (rows of an image, textures of an atlas) over the image workers: threads that
// stay for the life of the process and serve every caller, nested calls included (a caller that waits runs pieces
// itself). Every piece is computed the same way whatever the number of threads, and what the pieces log reaches
// the caller's log channels in piece order, so results and log output do not depend on the number of threads.
namespace sheetcook {

// Number of threads the image pipeline may use (it sets the DXT layer's count too): 0 (the default) uses every
// core.
void set_image_worker_count(unsigned count);
unsigned image_worker_count();

// Calls body(i) once for every i in [0, count), in order on the calling thread when one thread is to be used, else
// on up to image_worker_count() threads, started in order of i. With a budget above 0, an item starts only while
// the weights of the items running with it (weight(i), from the caller's own units, say texels) stay within the
// budget; an item heavier than the budget runs alone. When items throw, the exception of the first failing item
// is rethrown once every started item has finished; items after it may be left out, and only the log output of the
// items before it and its own is written. An item started but failed before its body could be called (no memory
// for the record of its log output) is handed to `not_run` instead, which must neither throw nor allocate: items
// that wait for earlier ones learn there that this one will not come. Such an item fails with what
// `name_out_of_memory(i)` throws, where given: a failure naming what the item was for, made without allocating (a
// NamedFailure), since memory may still be out; else with its std::bad_alloc.
void for_each_item(int64_t count, const std::function<void(int64_t)>& body,
                   const std::function<int64_t(int64_t)>& weight = {}, int64_t budget = 0,
                   const std::function<void(int64_t)>& not_run = {},
                   const std::function<void(int64_t)>& name_out_of_memory = {});

// Test switch: the nth item of a call shared over threads from now on (1 = the next) finds no memory for the record of
// its log output; 0 turns it off.
void fail_item_recording_at(int64_t nth);

// Calls body(begin, end) on contiguous bands that cover [0, count) once, each band a multiple of `grain` rows
// except the last. `work_per_row` (any unit; a multiply-add is about 1) keeps small jobs on the calling thread.
// Failures are rethrown as for_each_item rethrows them.
void for_each_band(int64_t count, int64_t grain, double work_per_row,
                   const std::function<void(int64_t begin, int64_t end)>& body);

}  // namespace sheetcook
