#include "tests/support/file_bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kst::testing {

namespace {

void write_all(const std::string& path, const char* bytes, std::size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(count));
    out.close();
    if (!out) throw std::runtime_error("test cannot write " + path);
}

}  // namespace

void write_file(const std::string& path, const std::string& bytes) { write_all(path, bytes.data(), bytes.size()); }

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_all(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kst::testing
