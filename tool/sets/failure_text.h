#pragma once

#include <exception>
#include <string>

namespace sheetcook {

// The path under which the operating system knows a file that the virtual file system named: its own form
// ("tmp\dir\sets.xml") names files from the disk's root, without their case. Needs the disk mounted at "/". A path
// the system refuses to look up is named by that text.
std::string os_path_of(const std::string& vfs_path);

// A file the virtual file system named, as the user knows it: the set-definition file as given when it is that
// one, else the path the operating system knows.
std::string user_file(const std::string& vfs_path, const std::string& set_file);

// Why the system cannot tell whether the file at `os_path` is there: the first folder on its path that refuses to be
// searched, or the folder holding the first name that is not there when that folder refuses to be listed (a name
// in another case could be in it), or the entry on the way the system answers otherwise (a link loop), with the
// system's reason. Empty when nothing on the way refuses.
std::string refusal_on_the_way(const std::string& os_path);

// What the user is told of a failure met while reading set definitions. The engine's texts name files in the
// virtual file system's form, carry the engine's source location in disk errors, and report an unfinished
// document as a range error of its archive; the user is told the file (as user_file names it) and the problem,
// with the operating system's reason where a file could not be opened. A file an include named that cannot be looked
// up, opened or read to its end is told by the href as written and the file it is written in.
std::string describe_failure(const std::exception& error, const std::string& set_file);

}  // namespace sheetcook
