#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The files this process is still writing under a temporary name, so that a run stopped by a signal removes them
// instead of leaving them in the output folders. Every change to them (made, put in place, removed) takes one lock
// that the stop takes too, so the stop never comes in the middle of one: files put in place together are all there
// or none is, and a save never finds its file gone from under it.
namespace sheetcook {

// Creates the file as ::open(path, flags, mode) does and records it as unfinished. A folder that only takes new
// entries (append-only) is refused with EPERM: the file could be neither put in place nor removed there. Once the run is stopping
// (remove_unfinished_files has run) the calling thread waits for the stop to end the process.
int create_unfinished_file(const std::string& path, int flags, mode_t mode);

// The file is no longer unfinished: it was put in place or removed.
void forget_unfinished_file(const std::string& path);

// Removes the unfinished file and forgets it, under the lock, so that the stop never removes a file this thread is
// putting in place. It is removed from the folder it was made in, also when that folder was moved away since. One
// that cannot be removed now (the disk refusing it, say) stays known, and is tried again by every later clean-up, by
// the end of the run and by the stop. errno is left as it was: the clean-up after a failed save keeps the save's
// reason.
void remove_unfinished_file(const std::string& path);

// Tries again to remove the unfinished files that could not be removed when they were given up: for the end of a
// run. errno is left as it was.
void remove_files_left_behind();

// A finished file (first) and the name it goes to (second).
using FileMove = std::pair<std::string, std::string>;

// Removes the unfinished files of the moves (their first members) as remove_unfinished_file removes each, in one pass
// over the records, so that a group given up costs the same per file however large it is. Sorts `moves` by their
// unfinished names. Allocates nothing: groups are given up by destructors.
void give_up_unfinished_files(std::vector<FileMove>& moves);

// Renames every unfinished file onto its target as one step: when one rename fails, the targets renamed before it
// get back what they held (or go again when they held nothing), and the unfinished files stay as they were, each
// known in the folder it was made in, wherever that folder is now, for its clean-up. A previous target kept under a
// second name that cannot be removed once the step is done is left behind as an unfinished file given up (see
// remove_unfinished_file). The stop waits for the whole step. Gives true when all are in place (and forgotten);
// otherwise false with errno of the rename that failed and `failed` its index in `moves`. Once the run is stopping,
// the calling thread waits for the stop to end the process. One descriptor per folder of the targets is held over
// the step, opened before the first rename (failing there leaves every target as it was), so that no later step of it
// needs a new one. A crash or power loss between two renames can still leave some targets new and some old, and a
// kept copy of an old target under a temporary name.
bool put_unfinished_files_in_place(const std::vector<FileMove>& moves, std::size_t& failed);
// The same; when a target cannot be given back what it held (the renames of the undo fail too), or a second name it
// was kept by cannot be removed, `not_put_back` says what is where, else it is empty.
bool put_unfinished_files_in_place(const std::vector<FileMove>& moves, std::size_t& failed, std::string& not_put_back);

// After put_unfinished_files_in_place failed with ESTALE on this thread, because an unfinished file's name no longer
// led to the file the run made there: that name (valid until this thread's next create or step), and `error` the
// system's reason when the check itself failed, else 0. Empty when this thread's last step was no such refusal (a
// later create or step forgets it). Allocates nothing.
std::string_view refused_move(int& error) noexcept;

// Makes the folders (outermost first) that are not there, as one step the stop waits for, and records those made
// by identity, so that a stop removes those it leaves empty while their names still lead to them. None is made that
// is not recorded: one that cannot be (no descriptor to be had for its folder, say) is not made. 0 when every folder
// is there, else errno of the first that could not be made and recorded; the rest are not tried, and those this call
// made are removed again. Once the run is stopping, the calling thread waits for the stop to end the process.
int make_folders(const std::vector<std::string>& folders);

// Removes the folder when make_folders made it, it is empty and its name still leads to it; anything else there is
// left alone. For a run that ends as it would have ended before the folder was made.
void remove_made_folder(const std::string& folder);

// Removes every unfinished file, then every folder the run made that is left empty, and refuses every later change.
// For the thread that handles a signal stopping the run: it takes a lock, so it is never to be called from a signal
// handler.
void remove_unfinished_files();

// Waits for a stop that has begun to end the process; returns at once when the run is not stopping. For the end of
// a run, so that a stop that began still ends it with the signal's status.
void wait_for_stop_in_progress();

// True once remove_unfinished_files was called (before it takes the lock).
bool stop_has_begun();

// For tests: the link and rename calls that put files in place and keep and give back what stood there, as linkat
// (without flags) and renameat take them (null: the system's), so that a test can fail them as a file system may.
void use_placing_calls(int (*link)(int, const char*, int, const char*),
                       int (*rename)(int, const char*, int, const char*));

// For tests: how many times a record of an unfinished file was looked at so far, by every search and clean-up of them.
std::int64_t unfinished_records_looked_at();

// For tests: how many folders the unfinished files' folder descriptors are known by, held or no longer held, as of the
// last file made in a folder not held at the time.
std::size_t held_folder_entries();

// For tests: called on the creating thread with the path of every unfinished file just after it is created.
void observe_unfinished_files(void (*observer)(const std::string& path));

// For tests: called on the publishing thread, while the lock is held, with the target just put in place by
// put_unfinished_files_in_place and whether it is the last of its step.
void observe_files_put_in_place(void (*observer)(const std::string& target, bool last));

// A new name beside `target` for an unfinished file of this process: unique per process and per call, and no
// longer than a folder entry may be.
std::string unfinished_path_for(const std::string& target);

}  // namespace sheetcook
