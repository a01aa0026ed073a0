#include "tool/image/parallel_bands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kst {

namespace {

std::atomic<unsigned> g_worker_count{0};

// Below this much work a band is not worth a thread of its own.
constexpr double kWorkPerThread = 2.0e5;

}  // namespace

void set_image_worker_count(unsigned count) {
  g_worker_count.store(count);
}

unsigned image_worker_count() {
  const unsigned count = g_worker_count.load();
  if (count != 0) {
    return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_band(int64_t count, int64_t grain, double work_per_row,
                   const std::function<void(int64_t begin, int64_t end)>& body) {
  if (count <= 0) {
    return;
  }
  grain = std::max<int64_t>(1, grain);
  const int64_t grains = (count + grain - 1) / grain;
  const double total = work_per_row * static_cast<double>(count);
  const int64_t by_work = std::max<int64_t>(1, static_cast<int64_t>(total / kWorkPerThread));
  const int64_t bands = std::min<int64_t>({static_cast<int64_t>(image_worker_count()), grains, by_work});
  if (bands <= 1) {
    body(0, count);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(bands - 1));
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto run = [&](int64_t begin, int64_t end) {
    try {
      body(begin, end);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  // Band b takes grains [b * grains / bands, (b + 1) * grains / bands); the calling thread takes the first band.
  for (int64_t b = 1; b < bands; ++b) {
    const int64_t begin = std::min(count, b * grains / bands * grain);
    const int64_t end = std::min(count, (b + 1) * grains / bands * grain);
    try {
      threads.emplace_back(run, begin, end);
    } catch (...) {
      // No thread to be had: this band runs here.
      run(begin, end);
    }
  }
  run(0, std::min(count, grains / bands * grain));
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace kst
