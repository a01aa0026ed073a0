#include "utility/disk_error.h"

namespace kst {

DiskError::DiskError(const char* file, int32_t line, const std::string& message)
    : std::runtime_error(std::string(file) + "(" + std::to_string(line) + ")" + message), message_(message) {}

DiskError::~DiskError() = default;

}  // namespace kst
