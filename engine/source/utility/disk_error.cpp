#include "utility/disk_error.h"

#include <cstring>

namespace kst {

DiskError::DiskError(const char* file, int32_t line, const std::string& message)
    : std::runtime_error(std::string(file) + "(" + std::to_string(line) + ")" + message), message_(message) {}

DiskError::~DiskError() = default;

std::string with_system_reason(const std::string& message, int error) {
    return error == 0 ? message : message + ": " + std::strerror(error);
}

}  // namespace kst
