#include "tool/image/parallel_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace sheetcook {

namespace {

std::atomic<unsigned> g_worker_count{0};

// Below this much work a band is not worth a thread of its own.
constexpr double work_per_thread = 2.0e5;

// Threads that stay for the life of the process and run the bands of one job at a time: an image makes many short
// jobs (two per mip level), and starting threads for each would cost more than small jobs take.
class BandPool {
public:
    ~BandPool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // Runs run_band(0) .. run_band(bands - 1), each once, on this thread and the pool's. Returns false, having run
    // nothing, when the pool is busy with another job (a nested or concurrent call).
    bool try_run(int64_t bands, const std::function<void(int64_t)>& run_band) {
        bool idle = false;
        if (!busy_.compare_exchange_strong(idle, true)) {
            return false;
        }
        grow(static_cast<std::size_t>(bands - 1));
        uint64_t generation = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            generation = ++generation_;
            job_ = &run_band;
            bands_ = bands;
            next_ = 0;
            finished_ = 0;
        }
        wake_.notify_all();
        work(generation);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return finished_ == bands_; });
            job_ = nullptr;
        }
        busy_.store(false);
        return true;
    }

private:
    // Bands are claimed by whichever thread is free, so the job is done however many threads could be started.
    void grow(std::size_t count) {
        try {
            while (threads_.size() < count) {
                threads_.emplace_back([this] { serve(); });
            }
        } catch (...) {
        }
    }

    // Claims and runs bands of the job of the given generation until none is left.
    void work(uint64_t generation) {
        for (;;) {
            int64_t band = 0;
            const std::function<void(int64_t)>* job = nullptr;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (generation != generation_ || next_ >= bands_) {
                    return;
                }
                band = next_++;
                job = job_;
            }
            (*job)(band);
            bool last = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                last = ++finished_ == bands_;
            }
            if (last) {
                done_.notify_all();
            }
        }
    }

    void serve() {
        uint64_t seen = 0;
        for (;;) {
            uint64_t generation = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) {
                    return;
                }
                generation = seen = generation_;
            }
            work(generation);
        }
    }

    std::atomic<bool> busy_{false};  // set by the caller whose job the pool runs
    std::mutex mutex_;               // guards everything below
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    uint64_t generation_ = 0;
    const std::function<void(int64_t)>* job_ = nullptr;
    int64_t bands_ = 0;
    int64_t next_ = 0;
    int64_t finished_ = 0;
    bool stopping_ = false;
};

BandPool& band_pool() {
    static BandPool pool;
    return pool;
}

}  // namespace

void set_image_worker_count(unsigned count) { g_worker_count.store(count); }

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
    const int64_t by_work = std::max<int64_t>(1, static_cast<int64_t>(total / work_per_thread));
    const int64_t bands = std::min<int64_t>({static_cast<int64_t>(image_worker_count()), grains, by_work});
    if (bands <= 1) {
        body(0, count);
        return;
    }
    std::exception_ptr failure;
    std::mutex failure_mutex;
    // Band b takes grains [b * grains / bands, (b + 1) * grains / bands).
    const std::function<void(int64_t)> run_band = [&](int64_t b) {
        const int64_t begin = std::min(count, b * grains / bands * grain);
        const int64_t end = std::min(count, (b + 1) * grains / bands * grain);
        try {
            body(begin, end);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    if (!band_pool().try_run(bands, run_band)) {
        // The pool is taken (a band that splits its own work, or another caller): threads of this call's own.
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(bands - 1));
        for (int64_t b = 1; b < bands; ++b) {
            try {
                threads.emplace_back(run_band, b);
            } catch (...) {
                // No thread to be had: this band runs here.
                run_band(b);
            }
        }
        run_band(0);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace sheetcook
