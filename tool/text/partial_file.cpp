#include "tool/text/partial_file.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kst {

namespace {

std::string partial_path_for(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".partial";
}

}  // namespace

PartialFile::PartialFile(const std::string& target) : target_(target), path_(partial_path_for(target)) {}

PartialFile::~PartialFile() {
    if (!published_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

bool PartialFile::publish() {
    std::error_code error;
    std::filesystem::rename(path_, target_, error);
    published_ = !error;
    return published_;
}

bool write_whole_file(const std::string& path, const void* data, std::size_t size) {
    PartialFile file(path);
    {
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) return false;
    }
    return file.publish();
}

}  // namespace kst
