#include "tool/text/unfinished_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <set>

namespace sheetcook {

namespace {

struct UnfinishedFiles {
    std::mutex mutex;  // held across each create, so that no file is made after the removal without being removed
    std::set<std::string> paths;
    bool stopping = false;
};

// Never destroyed: a signal may stop the run while the program's static objects are being destroyed.
UnfinishedFiles& unfinished_files() {
    static UnfinishedFiles* const files = new UnfinishedFiles;
    return *files;
}

std::atomic<void (*)(const std::string&)> observer{nullptr};

}  // namespace

int create_unfinished_file(const std::string& path, int flags, mode_t mode) {
    UnfinishedFiles& files = unfinished_files();
    int descriptor = -1;
    {
        const std::lock_guard<std::mutex> lock(files.mutex);
        if (files.stopping) {
            errno = ECANCELED;
            return -1;
        }
        descriptor = ::open(path.c_str(), flags, mode);
        if (descriptor < 0) {
            return -1;
        }
        try {
            files.paths.insert(path);
        } catch (const std::bad_alloc&) {
            ::close(descriptor);
            ::unlink(path.c_str());
            errno = ENOMEM;
            return -1;
        }
    }
    if (auto* const observe = observer.load()) {
        observe(path);
    }
    return descriptor;
}

void forget_unfinished_file(const std::string& path) {
    UnfinishedFiles& files = unfinished_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    files.paths.erase(path);
}

void remove_unfinished_files() {
    UnfinishedFiles& files = unfinished_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    files.stopping = true;
    for (const std::string& path : files.paths) {
        ::unlink(path.c_str());
    }
    files.paths.clear();
}

void observe_unfinished_files(void (*observe)(const std::string& path)) { observer.store(observe); }

}  // namespace sheetcook
