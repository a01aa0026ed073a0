/*
 * Builds the exception for a refused disk operation: the longer constructor composes prefix, path
 * and optional reason into one message and delegates to the shorter one, which puts the source
 * position in front of it for what() and keeps the bare message separately.
 */
#include "utility/disk_error.h"

#include <cstring>

namespace kst {

const char* failure_text(DiskFailure failure) noexcept {
    switch (failure) {
        case DiskFailure::open: return "Cannot open ";
        case DiskFailure::open_cache: return "Cannot open cache ";
        case DiskFailure::find: return "Cannot determine if path exists ";
        case DiskFailure::find_folder: return "Cannot determine if path is dir ";
        case DiskFailure::list_folder: return "Cannot list dir ";
        case DiskFailure::write: return "Cannot write to file ";
        case DiskFailure::read: return "Cannot read from file ";
        case DiskFailure::replace: return "Cannot replace ";
        case DiskFailure::pending_read:
        case DiskFailure::reference_loop: break;
    }
    // Also reached by a value outside the enum, so callers that build a string from the result
    // never get null.
    return "";
}

DiskError::DiskError(const char* file, int32_t line, DiskFailure kind, const std::string& message)
    : std::runtime_error(std::string(file) + "(" + std::to_string(line) + ")" + message),
      message_(message),
      kind_(kind) {}

DiskError::DiskError(const char* file, int32_t line, DiskFailure kind, const std::string& path, int error,
                     const std::string& reason)
    : DiskError(file, line, kind, failure_text(kind) + path + (reason.empty() ? std::string() : ": " + reason)) {
    // A delegating constructor may not initialise members itself, so these are assigned once the
    // delegate has finished.
    path_ = path;
    error_ = error;
    reason_ = reason;
}

DiskError::~DiskError() = default;

std::string system_reason(int error) { return error == 0 ? std::string() : std::string(std::strerror(error)); }

}  // namespace kst
