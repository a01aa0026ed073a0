#pragma once

#include <string>

namespace kst::testing {

// Makes a folder take new names only, never removing or renaming one (chattr +a), for as long as it lives.
class AppendOnlyFolder {
public:
    explicit AppendOnlyFolder(std::string folder);
    ~AppendOnlyFolder();
    AppendOnlyFolder(const AppendOnlyFolder&) = delete;
    AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;

    // False where the file system or the process cannot make a folder append-only (the test then skips).
    bool set() const { return set_; }

private:
    bool change(bool on) const;

    std::string folder_;
    bool set_ = false;
};

}  // namespace kst::testing
