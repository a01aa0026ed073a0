#pragma once

#include <string>

// Folders and names of the generator's outputs. Every output lies below the output root: names taken from the
// set definitions are checked before anything is written for them.
namespace sheetcook {

// Creates every missing folder of the path ("/" or "\" separated). Throws std::runtime_error
// "Failure creating folder " + path when a folder is missing afterwards.
void create_directories(const std::string& path);

// Throws std::runtime_error "Set name " + name + " would write outside the output root" when a "/" or "\"
// separated component of the name is "..".
void check_set_name(const std::string& name);

// Throws std::runtime_error "Illegal rename_to " + rename_to + " for texture " + texture_name when the output
// name holds a "/" or "\", or is "." or "..".
void check_rename_to(const std::string& rename_to, const std::string& texture_name);

}  // namespace sheetcook
