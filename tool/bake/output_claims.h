#pragma once

#include <map>
#include <string>

namespace sheetcook {

// The files one run writes, each held by the output that claimed it first, so that two outputs landing on the
// same file (two textures renamed alike, two sets of one name, an atlas and a texture in one folder) are an error
// instead of one silently replacing the other, however the paths name the file (through a link to a folder, say). A run makes one for its duration; it is then the current one.
class OutputClaims {
public:
    OutputClaims();
    ~OutputClaims();
    OutputClaims(const OutputClaims&) = delete;
    OutputClaims& operator=(const OutputClaims&) = delete;

    // Claims the file for `owner` (say "set a" or "texture b of set a") and gives true when no output of the run
    // claimed it before. Otherwise logs an error naming the file and both owners and gives false: the caller
    // writes nothing there, so the first output stays.
    bool claim(const std::string& path, const std::string& owner);

    // The claims of the run in progress; null outside a run.
    static OutputClaims* current() { return current_; }

private:
    std::map<std::string, std::string> owners_;  // by the file reached: its folder resolved, and its name
    OutputClaims* previous_;
    static OutputClaims* current_;
};

// claim() of the run in progress; true outside a run (a bake on its own claims nothing).
bool claim_output(const std::string& path, const std::string& owner);

}  // namespace sheetcook
