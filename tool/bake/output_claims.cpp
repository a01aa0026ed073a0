#include "tool/bake/output_claims.h"

#include <filesystem>
#include <system_error>

#include "tool/log/log_channels.h"

namespace sheetcook {

OutputClaims* OutputClaims::current_ = nullptr;

OutputClaims::OutputClaims() : previous_(current_) { current_ = this; }

OutputClaims::~OutputClaims() { current_ = previous_; }

namespace {

// The file a path reaches: its folder with every link and "." or ".." resolved as far as the folder exists (the rest,
// still to be made, taken as written), and its name. A link at the name itself is no concern: outputs replace
// whatever stands there rather than writing through it.
std::string reached_file(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    // The folder as the system resolves it: a ".." after a link leads out of the link's target.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    if (error) return absolute.lexically_normal().string();
    return (folder / absolute.filename()).lexically_normal().string();
}

}  // namespace

bool OutputClaims::claim(const std::string& path, const std::string& owner) {
    const auto [found, added] = owners_.try_emplace(reached_file(path), owner);
    if (!added) {
        log_line(errors_log, "Output " + path + " of " + owner + " is the same file as an output of " + found->second +
                                 "; only the first is written");
    }
    return added;
}

bool claim_output(const std::string& path, const std::string& owner) {
    OutputClaims* claims = OutputClaims::current();
    return claims == nullptr || claims->claim(path, owner);
}

}  // namespace sheetcook
