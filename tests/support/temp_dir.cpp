#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace kst::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // The process id keeps test executables that run side by side apart; the counter keeps folders of one
    // process apart; create_directory refuses a name that a stale run left behind.
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path candidate = base / ("kst-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        if (fs::create_directory(candidate)) {
            path_ = std::move(candidate);
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code error;
    // Read-only files and folders made by tests must not keep the folder alive.
    for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ScratchDir::file(const std::string& relative) const {
    const fs::path full = path() / relative;
    fs::create_directories(full.parent_path());
    return full.generic_string();
}

}  // namespace kst::testing
