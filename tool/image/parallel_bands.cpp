#include "tool/image/parallel_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "tool/dxt/dxt_kit.h"
#include "tool/log/log_channels.h"
#include "tool/log/log_record.h"

namespace sheetcook {

namespace {

std::atomic<unsigned> g_worker_count{0};
std::atomic<int64_t> items_before_recording_failure{0};

// Below this much work a band is not worth a thread of its own.
constexpr double work_per_thread = 2.0e5;

// The items of one for_each_item call with more than one thread. Everything but the constants is guarded by the
// pool's mutex.
struct Job {
    const std::function<bool(int64_t)>* run = nullptr;  // false when the item failed
    const std::function<int64_t(int64_t)>* weight = nullptr;
    int64_t count = 0;
    int64_t budget = 0;
    unsigned limit = 1;  // threads on the job at once, the caller among them
    int64_t next = 0;
    int64_t finished = 0;  // run or left out
    unsigned active = 0;
    int64_t running_weight = 0;
    int64_t first_failure = std::numeric_limits<int64_t>::max();
};

// The records items log into, one per nesting depth of items on this thread: an item that waits for items of its
// own may run some of them here, and their output must not mix with its own. Owned by the thread's serve() or by the
// outermost call that runs items on the thread; thread-locals with a destructor are avoided, since the C library ends
// the process when it has no memory to register one.
using ItemRecords = std::vector<std::unique_ptr<LogRecord>>;
thread_local ItemRecords* item_records = nullptr;
thread_local std::size_t item_depth = 0;

// Gives the calling thread item records while it lives, unless it has some.
class ThreadItemRecords {
public:
    ThreadItemRecords() {
        if (item_records == nullptr) {
            item_records = &own_;
            installed_ = true;
        }
    }
    ~ThreadItemRecords() {
        if (installed_) {
            item_records = nullptr;
        }
    }
    ThreadItemRecords(const ThreadItemRecords&) = delete;
    ThreadItemRecords& operator=(const ThreadItemRecords&) = delete;

private:
    ItemRecords own_;
    bool installed_ = false;
};

// Threads that stay for the life of the process: an image makes many short jobs (two per mip level), and starting
// threads for each would cost more than small jobs take. A free pool thread takes the next item of the oldest job
// that may start one. A caller waiting for its own job helps only with that job and jobs started after it (the
// jobs its items started among them): an item of an older job, the caller's own outer job included, may wait for
// an item that sits below it on the caller's stack, and would wait forever. Along any thread's stack the jobs are
// then newer from bottom to top, so every wait is for an item that can go on.
class WorkerPool {
public:
    ~WorkerPool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // Returns once every item of the job has been run or left out.
    void run(Job& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        grow(job.limit - 1);
        jobs_.push_back(&job);
        const auto own = std::prev(jobs_.end());
        changed_.notify_all();
        for (;;) {
            int64_t item = 0;
            Job* other = nullptr;
            if (claim(job, item)) {
                execute(lock, job, item);
            } else if (job.finished == job.count) {
                break;
            } else if (find_claim(std::next(own), other, item)) {
                execute(lock, *other, item);
            } else {
                changed_.wait(lock);
            }
        }
        jobs_.erase(own);
    }

private:
    void grow(unsigned count) {
        try {
            while (threads_.size() < count) {
                threads_.emplace_back([this] { serve(); });
            }
        } catch (...) {
            // Items are taken by whichever thread is free, so the job is done however many threads could be started.
        }
    }

    // Takes the job's next item when it may start now. Items after a failure are left out.
    bool claim(Job& job, int64_t& item) {
        if (job.next > job.first_failure && job.next < job.count) {
            job.finished += job.count - job.next;
            job.next = job.count;
            changed_.notify_all();
        }
        if (job.next >= job.count || job.active >= job.limit) {
            return false;
        }
        if (job.weight != nullptr && job.active > 0 && job.running_weight + (*job.weight)(job.next) > job.budget) {
            return false;
        }
        item = job.next++;
        ++job.active;
        if (job.weight != nullptr) {
            job.running_weight += (*job.weight)(item);
        }
        return true;
    }

    // Claims the next item of the oldest job from `from` on that may start one.
    bool find_claim(std::list<Job*>::iterator from, Job*& job, int64_t& item) {
        for (; from != jobs_.end(); ++from) {
            if (claim(**from, item)) {
                job = *from;
                return true;
            }
        }
        return false;
    }

    void execute(std::unique_lock<std::mutex>& lock, Job& job, int64_t item) {
        lock.unlock();
        const bool succeeded = (*job.run)(item);
        lock.lock();
        --job.active;
        if (job.weight != nullptr) {
            job.running_weight -= (*job.weight)(item);
        }
        if (!succeeded) {
            job.first_failure = std::min(job.first_failure, item);
        }
        ++job.finished;
        changed_.notify_all();
    }

    void serve() {
        const ThreadItemRecords records;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            Job* job = nullptr;
            int64_t item = 0;
            if (find_claim(jobs_.begin(), job, item)) {
                execute(lock, *job, item);
            } else {
                changed_.wait(lock);
            }
        }
    }

    std::mutex mutex_;  // guards everything below and the jobs' counters
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    std::list<Job*> jobs_;
    bool stopping_ = false;
};

WorkerPool& worker_pool() {
    static WorkerPool pool;
    return pool;
}

// Records the calling thread's log output while it lives.
class ItemRecording {
public:
    ItemRecording() : record_(record_at_depth()) {
        record_->channels().install();
        // The last step of the set-up, so that a failure here leaves everything the set-up took to be given back.
        if (items_before_recording_failure.load() > 0 && items_before_recording_failure.fetch_sub(1) == 1) {
            throw std::bad_alloc();
        }
    }
    ItemRecording(const ItemRecording&) = delete;
    ItemRecording& operator=(const ItemRecording&) = delete;

    LogRecord::Pieces take() { return record_->take(); }

private:
    // The thread's record for the next nesting depth, made when the thread has none at that depth yet.
    static LogRecord* record_at_depth() {
        ItemRecords& records = *item_records;
        if (records.size() <= item_depth) {
            records.push_back(std::make_unique<LogRecord>());
        }
        return records[item_depth].get();
    }

    // The depth and the channels the recording took, given back however it ends, its own set-up failing included.
    struct Held {
        LogChannels saved = LogChannels::current();
        Held() { ++item_depth; }
        ~Held() {
            saved.install();
            --item_depth;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    };

    LogRecord* record_;
    Held held_;
};

}  // namespace

void fail_item_recording_at(int64_t nth) { items_before_recording_failure.store(nth); }

void set_image_worker_count(unsigned count) {
    g_worker_count.store(count);
    dxtkit::set_worker_count(count);
}

unsigned image_worker_count() {
    const unsigned count = g_worker_count.load();
    if (count != 0) {
        return count;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_item(int64_t count, const std::function<void(int64_t)>& body,
                   const std::function<int64_t(int64_t)>& weight, int64_t budget,
                   const std::function<void(int64_t)>& not_run,
                   const std::function<void(int64_t)>& name_out_of_memory) {
    const auto threads = static_cast<unsigned>(std::min<int64_t>(image_worker_count(), count));
    if (threads <= 1) {
        for (int64_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    const auto items = static_cast<std::size_t>(count);
    std::vector<LogRecord::Pieces> logs(items);
    std::vector<std::exception_ptr> failures(items);
    // Runs on pool threads, where nothing may escape: the recording's own allocations fail the item as its body would.
    const std::function<bool(int64_t)> run = [&](int64_t i) {
        const auto at = static_cast<std::size_t>(i);
        bool body_called = false;
        try {
            ItemRecording recording;
            body_called = true;
            try {
                body(i);
            } catch (...) {
                failures[at] = std::current_exception();
            }
            logs[at] = recording.take();
        } catch (const std::bad_alloc&) {
            if (!failures[at]) {
                failures[at] = std::current_exception();
                if (name_out_of_memory) {
                    try {
                        name_out_of_memory(i);
                    } catch (...) {
                        failures[at] = std::current_exception();
                    }
                }
            }
        } catch (...) {
            if (!failures[at]) {
                failures[at] = std::current_exception();
            }
        }
        if (!body_called && not_run) {
            not_run(i);
        }
        return !failures[at];
    };
    Job job;
    job.run = &run;
    job.count = count;
    job.limit = threads;
    if (weight && budget > 0) {
        job.weight = &weight;
        job.budget = budget;
    }
    {
        const ThreadItemRecords records;
        worker_pool().run(job);
    }
    for (std::size_t i = 0; i < items; ++i) {
        LogRecord::replay(logs[i]);
        if (failures[i]) {
            std::rethrow_exception(failures[i]);
        }
    }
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
    // Band b takes grains [b * grains / bands, (b + 1) * grains / bands).
    for_each_item(bands, [&](int64_t b) {
        body(std::min(count, b * grains / bands * grain), std::min(count, (b + 1) * grains / bands * grain));
    });
}

}  // namespace sheetcook
