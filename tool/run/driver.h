#pragma once

#include <string>

#include "tool/sets/set_reader.h"

namespace sheetcook {

// Mounts the disk at "/" of the virtual file system, loads the set-definition document and reads it from its
// root element with the default settings, sending each set with the run's options to the back ends. A set-definition file that does
// not exist ends the run (std::runtime_error naming it); one that does not parse completely costs an errors
// line and the run goes on with what was read.
void process_set_definitions(const std::string& textures_root, const std::string& set_file,
                             const std::string& output_root, const RunOptions& options, const SetBackends& backends);

}  // namespace sheetcook
