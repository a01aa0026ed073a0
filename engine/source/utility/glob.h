#pragma once

#include <string>

namespace kst {

// Wildcard match of a whole name: "*" matches any run of bytes (dots included), "?" one byte, and "*.*"
// matches every name, with or without a dot. With fold_case, A to Z match a to z.
bool glob_match(const std::string& name, const std::string& pattern, bool fold_case);

}  // namespace kst
