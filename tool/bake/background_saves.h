#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tool/log/log_record.h"

// The last part of an atlas's bake (compressing or encoding its image, writing its files) run on a thread of its
// own while the run goes on with the next atlas. A run makes one for its duration; it is then the current one.
// Whatever the saves and the run log meanwhile reaches the run's log channels in the order a run without
// background saves logs it, and the saves put their files in place in the order they were handed in; a save that
// fails ends the run as it would have at that point: nothing handed in after it is put in place, and nothing logged
// after it is written.
namespace sheetcook {

class BackgroundSaves {
public:
    BackgroundSaves();
    // Waits for the saves still running; what they and the run logged since the last finish() is dropped.
    ~BackgroundSaves();
    BackgroundSaves(const BackgroundSaves&) = delete;
    BackgroundSaves& operator=(const BackgroundSaves&) = delete;

    // Runs `save` now on the calling thread, or on a thread of its own when one is to be had within the budget of
    // bytes that saves in progress may hold (`bytes`: what this one holds until it is done). `outputs`: the files
    // it writes, which the run must not read before they are in place. `out_of_memory`: the failure the save ends
    // with when it, its hand-in to a thread or its thread's record of its log finds no memory (a std::bad_alloc
    // leaves it; null: that std::bad_alloc), made beforehand, so that it names the save's files where nothing more
    // can be allocated.
    void run(int64_t bytes, const std::vector<std::string>& outputs, std::function<void()> save,
             std::exception_ptr out_of_memory = nullptr);

    // Waits for every save handed in, writes what was logged in order, and rethrows the first failure of a save.
    void finish();

    // finish() for a run that stopped with `failure` on the calling thread: a save handed in before it failed first,
    // so its failure is rethrown when there is one, else `failure` is, after everything logged up to it is written.
    [[noreturn]] void finish_after(std::exception_ptr failure);

    // True when a save in progress writes the file.
    bool writes(const std::string& path) const;

    // Folders the run made while saves were in progress: a save handed in before them that fails ends the run as it
    // would have ended before they were made, so they are removed again then (those still empty).
    void made_folders(const std::vector<std::string>& folders);

    // See publish_after_background_saves.
    std::function<bool()> publish_after_saves();

    // The saves of the run in progress; null outside a run.
    static BackgroundSaves* current() { return current_; }

private:
    struct Save;
    // Writes out the log output of the finished saves at the head of the queue (all of them when `all`, waiting for
    // each), and rethrows the failure of the first one that failed.
    void reap(bool all);
    void drop_all();
    // Lets held saves start (see hold_background_saves): the run waits for one of them.
    void release_held(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;  // guards the saves' outcomes and next_to_publish_
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Save>> saves_;  // in the order handed in
    uint64_t handed_in_ = 0;
    uint64_t next_to_publish_ = 0;  // the sequence number of the save whose turn it is to put its files in place
    bool failed_ = false;           // a save failed: no later one puts its files in place
    bool waited_for_ = false;       // the run waited for a save: held saves may start
    int64_t bytes_held_ = 0;
    std::multiset<std::string> outputs_;  // of the saves in progress
    // Folders made by the run, each with the number of saves handed in before it was made.
    std::vector<std::pair<uint64_t, std::string>> made_folders_;
    LogChannels direct_{};             // the run's own channels, while saves are in progress
    std::unique_ptr<LogRecord> held_;  // what the run logs meanwhile
    BackgroundSaves* previous_;
    static BackgroundSaves* current_;
};

// Hands the save to the current run's background saves, or runs it at once outside a run.
void run_save(int64_t bytes, const std::vector<std::string>& outputs, std::function<void()> save,
              std::exception_ptr out_of_memory = nullptr);

// For tests: while held, a save handed to a thread of its own starts only once the run waits for a save (for room,
// for a file it writes, or at the end), so that saves run as late as any scheduling could make them.
void hold_background_saves(bool hold);

// Test switch: the nth save handed to a thread from now on (1 = the next) finds no memory for the record of its log
// output; 0 turns it off.
void fail_save_recording_at(int64_t nth);

// Test switch: the nth save handed in from now on (1 = the next) finds no memory in the save itself, not even for
// the message its own catch makes (a std::bad_alloc leaves it); 0 turns it off.
void fail_save_at(int64_t nth);

// Makes the folder and every missing folder above it, as create_directories does, once every save in progress
// that writes a file where one of them is to be made has put it in place, so that the folder meets what a run of
// one atlas at a time meets there.
void make_output_folder(const std::string& folder);

// Waits for every save handed in so far (finish()) when one in progress writes any of the files, so that they are
// read as a run of one atlas at a time reads them. Nothing outside a run.
void finish_saves_writing(const std::vector<std::string>& files_read);

// For files written on other paths than run() while saves are in progress: a condition (for ScopedPublishCondition)
// that waits until every save handed in so far has put its files in place, and is false when one of them failed, so
// that the files are put in place after those and not at all after a failure. Empty outside a run. Calls
// finish_saves_writing(files_read) first.
std::function<bool()> publish_after_background_saves(const std::vector<std::string>& files_read);

}  // namespace sheetcook
