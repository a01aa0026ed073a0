#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Whole files written and read back by tests.
namespace kst::testing {

// Both writers replace the file and throw std::runtime_error naming it when it cannot be written.
void write_file(const std::string& path, const std::string& bytes);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Sets the file's last-write time an hour back (a link is followed): a source written within the clock's tick of a
// load gets no derived file (parse cache, compiled script) from it.
void set_written_an_hour_ago(const std::string& path);

// Both readers give the file's bytes, nothing for a file that cannot be read.
std::string read_file(const std::string& path);
std::vector<uint8_t> read_bytes(const std::string& path);

// Every entry below the folder by its path relative to it, with its bytes ("<dir>" for a folder, "-> target" for a
// link, which is not followed): equal snapshots taken before and after show that nothing there changed.
std::map<std::string, std::string> folder_snapshot(const std::string& folder);

}  // namespace kst::testing
