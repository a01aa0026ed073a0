#pragma once

#include <string>

namespace kst {

// True when both files exist and a was last written strictly before b.
bool file_older_than(const std::string& a, const std::string& b);

// True when file was written after the running executable; false when either cannot be found.
bool file_newer_than_executable(const std::string& file);

// True when file was written after the loaded module of that name; false when no such module is loaded.
bool file_newer_than_module(const std::string& module, const std::string& file);

}  // namespace kst
