#pragma once

#include <sys/types.h>

#include <string>

// The files this process is still writing under a temporary name, so that a run stopped by a signal removes them
// instead of leaving them in the output folders.
namespace sheetcook {

// Creates the file as ::open(path, flags, mode) does and records it as unfinished. Once the run is stopping
// (remove_unfinished_files has run) nothing is created: -1 with errno ECANCELED.
int create_unfinished_file(const std::string& path, int flags, mode_t mode);

// The file is no longer unfinished: it was put in place or removed.
void forget_unfinished_file(const std::string& path);

// Removes every unfinished file and refuses every later create. For the thread that handles a signal stopping the
// run: it takes a lock, so it is never to be called from a signal handler.
void remove_unfinished_files();

// For tests: called on the creating thread with the path of every unfinished file just after it is created.
void observe_unfinished_files(void (*observer)(const std::string& path));

}  // namespace sheetcook
