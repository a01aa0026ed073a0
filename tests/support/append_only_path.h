#pragma once

#include <string>

namespace kst::testing {

// Makes a folder take new names only, never removing or renaming one, or a file take appends only (chattr +a),
// for as long as it lives.
class AppendOnlyPath {
public:
    explicit AppendOnlyPath(std::string path);
    ~AppendOnlyPath();
    AppendOnlyPath(const AppendOnlyPath&) = delete;
    AppendOnlyPath& operator=(const AppendOnlyPath&) = delete;

    // False where the file system or the process cannot make it append-only (the test then skips).
    bool set() const { return set_; }

private:
    bool change(bool on) const;

    std::string path_;
    bool set_ = false;
};

}  // namespace kst::testing
