/*
 * Reads and writes whole files for tests, shifts their times and captures folder trees for
 * comparison. Both writers share write_all, and folder_snapshot reads contents through read_file.
 */
#include "tests/support/file_bytes.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kst::testing {

namespace {

void write_all(const std::string& path, const char* bytes, std::size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(count));
    // Closing flushes the buffer, so the check below also catches errors that appear only then,
    // besides a failed open or write.
    out.close();
    if (!out) throw std::runtime_error("test cannot write " + path);
}

}  // namespace

void write_file(const std::string& path, const std::string& bytes) { write_all(path, bytes.data(), bytes.size()); }

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_all(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void set_written_an_hour_ago(const std::string& path) {
    // Counts back from the file's present time, not from the clock, so a second call moves it
    // another hour.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as empty, without an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> folder_snapshot(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Links are tested first because is_directory follows them and would record a link to a
        // folder as a folder.
        if (entry.is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "<dir>";
        } else {
            entries[name] = read_file(entry.path().string());
        }
    }
    return entries;
}

}  // namespace kst::testing
