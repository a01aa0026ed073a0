#include "tool/bake/output_claims.h"

#include <filesystem>
#include <system_error>

#include "tool/log/log_channels.h"

namespace sheetcook {

OutputClaims* OutputClaims::current_ = nullptr;

OutputClaims::OutputClaims() : previous_(current_) { current_ = this; }

OutputClaims::~OutputClaims() { current_ = previous_; }

bool OutputClaims::claim(const std::string& path, const std::string& owner) {
    std::error_code error;
    std::filesystem::path key = std::filesystem::absolute(path, error);
    if (error) key = path;
    const auto [found, added] = owners_.try_emplace(key.lexically_normal().string(), owner);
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
