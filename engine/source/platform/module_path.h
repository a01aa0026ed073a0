#pragma once

#include <cstddef>
#include <string>

namespace kst::platform {

// The longest executable path that is read; a longer one counts as unreadable.
constexpr std::size_t executable_path_capacity = 2048;

// The file of the running executable; false when it cannot be read or does not fit the capacity.
bool executable_path(std::string& path);

// The file of the loaded object whose file name (or full path) is name; false when none is loaded.
// Names of other platforms' modules ("kernel32.dll") are simply not found.
bool module_path(const std::string& name, std::string& path);

}  // namespace kst::platform
