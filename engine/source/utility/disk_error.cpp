#include "utility/disk_error.h"

#include <cstring>

namespace kst {

DiskError::DiskError(const char* file, int32_t line, const std::string& message)
    : std::runtime_error(std::string(file) + "(" + std::to_string(line) + ")" + message), message_(message) {}

DiskError::DiskError(const char* file, int32_t line, const std::string& failure, const std::string& path, int error,
                     const std::string& reason)
    : DiskError(file, line, failure + path + (reason.empty() ? std::string() : ": " + reason)) {
    failure_ = failure;
    path_ = path;
    error_ = error;
    reason_ = reason;
}

DiskError::~DiskError() = default;

std::string system_reason(int error) { return error == 0 ? std::string() : std::string(std::strerror(error)); }

}  // namespace kst
