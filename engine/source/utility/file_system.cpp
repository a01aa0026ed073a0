#include "utility/file_system.h"

namespace kst {

FileSystem::~FileSystem() = default;

bool FileSystem::is_dir(const std::string&) { return false; }

bool FileSystem::is_link(const std::string&) { return false; }

bool FileSystem::rename(const std::string&, const std::string&) { return false; }

bool FileSystem::is_hidden(const std::string&) { return false; }

bool FileSystem::is_read_only() { return false; }

}  // namespace kst
