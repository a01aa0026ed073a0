#include "tool/bake/background_saves.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "tool/bake/output_claims.h"
#include "tool/bake/output_paths.h"
#include "tool/image/parallel_bands.h"
#include "tool/text/partial_file.h"
#include "tool/text/unfinished_files.h"

namespace sheetcook {

namespace {

// Saves in progress hold at most this much (chains of 2048 x 2048 atlases hold 22 MB each): larger ones are made
// one at a time on the run's own thread, so the peak of a large bake stays what it was.
constexpr int64_t background_budget = int64_t{1} << 27;

std::atomic<bool> saves_held{false};
std::atomic<int64_t> saves_before_recording_failure{0};
std::atomic<int64_t> saves_before_save_failure{0};

// Runs the save; a std::bad_alloc that leaves it (its own catch, naming its files, found no memory either) becomes
// `out_of_memory` where one is given, made beforehand so that it names them without allocating.
void run_naming_out_of_memory(const std::function<void()>& save, const std::exception_ptr& out_of_memory) {
    try {
        save();
    } catch (const std::bad_alloc&) {
        if (out_of_memory == nullptr) throw;
        std::rethrow_exception(out_of_memory);
    }
}

}  // namespace

BackgroundSaves* BackgroundSaves::current_ = nullptr;

struct BackgroundSaves::Save {
    uint64_t sequence = 0;
    int64_t bytes = 0;
    std::vector<std::string> outputs;  // as reached_file gives them
    std::function<void()> work;
    std::thread thread;
    LogRecord::Pieces log;    // what the save logged
    LogRecord::Pieces after;  // what the run logged after handing it in, until it handed in the next one
    bool after_closed = false;
    std::exception_ptr failure;
    std::exception_ptr out_of_memory;  // for a failure to record the save's log; null: the std::bad_alloc itself
    bool done = false;                 // guarded by the mutex
};

BackgroundSaves::BackgroundSaves() : previous_(current_) { current_ = this; }

BackgroundSaves::~BackgroundSaves() {
    drop_all();
    current_ = previous_;
}

void BackgroundSaves::run(int64_t bytes, const std::vector<std::string>& outputs, std::function<void()> save,
                          std::exception_ptr out_of_memory) {
    if (saves_before_save_failure.load() > 0 && saves_before_save_failure.fetch_sub(1) == 1) {
        save = [] { throw std::bad_alloc(); };
    }
    const auto most_at_once = static_cast<std::size_t>(image_worker_count());
    if (most_at_once <= 1 || bytes > background_budget) {
        finish();
        run_naming_out_of_memory(save, out_of_memory);
        return;
    }
    // Room for this one: the oldest saves are waited for until their bytes and number leave it.
    reap(false);
    while (!saves_.empty() && (bytes_held_ + bytes > background_budget || saves_.size() >= most_at_once)) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            release_held(lock);
            Save& oldest = *saves_.front();
            changed_.wait(lock, [&oldest] { return oldest.done; });
        }
        reap(false);
    }
    // Everything the hand-in holds is made before the save's thread starts: once that thread runs with the entry,
    // nothing may unwind it. Short of memory here, the save is made on this thread as one with no thread to be had.
    const bool first = saves_.empty();
    std::multiset<std::string> added_outputs;
    std::unique_ptr<LogRecord> record;
    try {
        auto entry = std::make_unique<Save>();
        for (const std::string& output : outputs) {
            entry->outputs.push_back(reached_file(output));
        }
        added_outputs.insert(entry->outputs.begin(), entry->outputs.end());
        if (first) {
            record = std::make_unique<LogRecord>();
        }
        saves_.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        finish();
        run_naming_out_of_memory(save, out_of_memory);
        return;
    }
    Save& added = *saves_.back();
    added.sequence = handed_in_;
    added.bytes = bytes;
    added.work = std::move(save);
    added.out_of_memory = out_of_memory;
    const bool record_fails =
        saves_before_recording_failure.load() > 0 && saves_before_recording_failure.fetch_sub(1) == 1;
    bool started = false;
    try {
        added.thread = std::thread([this, &added, record_fails] {
            if (saves_held) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return waited_for_; });
            }
            const auto my_turn = [this, &added](std::unique_lock<std::mutex>& lock) {
                changed_.wait(lock, [this, &added] { return next_to_publish_ == added.sequence; });
            };
            // Nothing may leave the thread: its record, like the save, may find no memory, and that fails the save.
            try {
                if (record_fails) {
                    throw std::bad_alloc();
                }
                LogRecord record;
                record.channels().install();
                {
                    const ScopedPublishCondition in_order([this, &my_turn] {
                        std::unique_lock<std::mutex> lock(mutex_);
                        my_turn(lock);
                        return !failed_;
                    });
                    try {
                        run_naming_out_of_memory(added.work, added.out_of_memory);
                    } catch (...) {
                        added.failure = std::current_exception();
                    }
                }
                added.log = record.take();
            } catch (const std::bad_alloc&) {
                if (added.failure == nullptr) {
                    added.failure = added.out_of_memory != nullptr ? added.out_of_memory : std::current_exception();
                }
            } catch (...) {
                if (added.failure == nullptr) {
                    added.failure = std::current_exception();
                }
            }
            added.work = nullptr;  // releases what the save held before the next one may start
            std::unique_lock<std::mutex> lock(mutex_);
            my_turn(lock);
            failed_ = failed_ || added.failure != nullptr;
            ++next_to_publish_;
            added.done = true;
            changed_.notify_all();
        });
        started = true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!started) {
        // No thread to be had (nor memory for one): saved here, after the others.
        save = std::move(added.work);
        saves_.pop_back();
        finish();
        run_naming_out_of_memory(save, out_of_memory);
        return;
    }
    // Nothing from here allocates.
    ++handed_in_;
    if (first) {
        direct_ = LogChannels::current();
        held_ = std::move(record);
        held_->channels().install();
    } else {
        Save& previous = *saves_[saves_.size() - 2];
        previous.after = held_->take();
        previous.after_closed = true;
    }
    bytes_held_ += bytes;
    outputs_.merge(added_outputs);
}

void BackgroundSaves::reap(bool all) {
    while (!saves_.empty()) {
        Save& head = *saves_.front();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!head.done && !all) {
                return;
            }
            release_held(lock);
            changed_.wait(lock, [&head] { return head.done; });
        }
        head.thread.join();
        if (!head.after_closed) {
            head.after = held_->take();
        }
        direct_.install();
        LogRecord::replay(head.log);
        if (head.failure) {
            const std::exception_ptr failure = head.failure;
            const uint64_t failed = head.sequence;
            drop_all();
            for (auto made = made_folders_.rbegin(); made != made_folders_.rend(); ++made) {
                if (made->first > failed) {
                    remove_made_folder(made->second);
                }
            }
            made_folders_.clear();
            std::rethrow_exception(failure);
        }
        // Only a save handed in later can fail now: folders made before it was handed in stay.
        made_folders_.erase(std::remove_if(made_folders_.begin(), made_folders_.end(),
                                           [&head](const auto& made) { return made.first <= head.sequence + 1; }),
                            made_folders_.end());
        LogRecord::replay(head.after);
        bytes_held_ -= head.bytes;
        for (const std::string& output : head.outputs) {
            outputs_.erase(outputs_.find(output));
        }
        saves_.pop_front();
        if (saves_.empty()) {
            held_.reset();
        } else {
            held_->channels().install();
        }
    }
}

void BackgroundSaves::release_held(std::unique_lock<std::mutex>&) {
    waited_for_ = true;
    changed_.notify_all();
}

void BackgroundSaves::drop_all() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        release_held(lock);
    }
    for (const std::unique_ptr<Save>& save : saves_) {
        if (save->thread.joinable()) {
            save->thread.join();
        }
    }
    saves_.clear();
    bytes_held_ = 0;
    outputs_.clear();
    if (held_) {
        direct_.install();
        held_.reset();
    }
}

void BackgroundSaves::finish() { reap(true); }

void BackgroundSaves::made_folders(const std::vector<std::string>& folders) {
    if (saves_.empty()) {
        return;
    }
    for (const std::string& folder : folders) {
        made_folders_.emplace_back(handed_in_, folder);
    }
}

void BackgroundSaves::finish_after(std::exception_ptr failure) {
    reap(true);
    std::rethrow_exception(failure);
}

bool BackgroundSaves::writes(const std::string& path) const {
    // The file named, and the one a link at its name leads to: a save writing either changes what is read.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    return outputs_.count(reached_file(path)) != 0 || (!error && outputs_.count(reached_file(target.string())) != 0);
}

std::function<bool()> BackgroundSaves::publish_after_saves() {
    const uint64_t handed_in = handed_in_;
    return [this, handed_in] {
        std::unique_lock<std::mutex> lock(mutex_);
        release_held(lock);
        changed_.wait(lock, [this, handed_in] { return next_to_publish_ >= handed_in; });
        return !failed_;
    };
}

void hold_background_saves(bool hold) { saves_held = hold; }

void fail_save_recording_at(int64_t nth) { saves_before_recording_failure.store(nth); }

void fail_save_at(int64_t nth) { saves_before_save_failure.store(nth); }

void run_save(int64_t bytes, const std::vector<std::string>& outputs, std::function<void()> save,
              std::exception_ptr out_of_memory) {
    BackgroundSaves* saves = BackgroundSaves::current();
    if (saves == nullptr) {
        run_naming_out_of_memory(save, out_of_memory);
    } else {
        saves->run(bytes, outputs, std::move(save), std::move(out_of_memory));
    }
}

void make_output_folder(const std::string& folder) {
    const std::vector<std::string> missing = missing_folders(folder);
    finish_saves_writing(missing);
    create_directories(folder);
    if (BackgroundSaves* saves = BackgroundSaves::current()) {
        saves->made_folders(missing);
    }
}

void finish_saves_writing(const std::vector<std::string>& files_read) {
    BackgroundSaves* saves = BackgroundSaves::current();
    if (saves != nullptr && std::any_of(files_read.begin(), files_read.end(),
                                        [saves](const std::string& file) { return saves->writes(file); })) {
        saves->finish();
    }
}

std::function<bool()> publish_after_background_saves(const std::vector<std::string>& files_read) {
    finish_saves_writing(files_read);
    BackgroundSaves* saves = BackgroundSaves::current();
    return saves == nullptr ? std::function<bool()>() : saves->publish_after_saves();
}

}  // namespace sheetcook
