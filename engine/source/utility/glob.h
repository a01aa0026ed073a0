#pragma once

#include <cstdint>
#include <string>

namespace kst {

// Wildcard match of a whole name: "*" matches any run of bytes (dots included), "?" one byte, and "*.*"
// matches every name, with or without a dot. With fold_case, A to Z match a to z.
bool glob_match(const std::string& name, const std::string& pattern, bool fold_case);
// The same, case-sensitive.
inline bool glob_match(const std::string& name, const std::string& pattern) { return glob_match(name, pattern, false); }

// Which of the ";"-separated patterns the name matches first (1-based, case-sensitive), 0 for none. An empty
// piece is a pattern too; it matches only the empty name.
int32_t match_patterns(const std::string& name, const std::string& patterns);

}  // namespace kst
