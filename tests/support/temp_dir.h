#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kst::testing {

// A fresh folder of its own below the system's temporary folder, removed with everything in it on destruction,
// read-only entries included.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file below the folder; nothing is created.
    std::string file(const std::string& relative) const { return (path_ / relative).string(); }
    // Names of every entry directly in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// A temporary folder whose file paths come with their parent folders already made, for tests that lay out
// whole trees. Tests that check how the code under test makes folders want TempDir instead.
class ScratchDir : public TempDir {
public:
    // The "/"-separated path of a file below the folder; its parent folders are created.
    std::string file(const std::string& relative) const;
};

}  // namespace kst::testing
