#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kst {

// A file operation that the operating system refused. The text is the reporting source file, the line in
// brackets and the message, with nothing between them.
class DiskError : public std::runtime_error {
public:
    DiskError(const char* file, int32_t line, const std::string& message);
    DiskError(const DiskError&) = default;
    DiskError& operator=(const DiskError&) = default;
    ~DiskError() override;

    // The message alone, for reports to people who have no use for our source files.
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// `message` followed by the system's reason for `error` ("...: Too many levels of symbolic links"); the message
// alone when there is no error to name.
std::string with_system_reason(const std::string& message, int error);

}  // namespace kst

#define KST_THROW_DISK_ERROR(message) throw ::kst::DiskError(__FILE__, __LINE__, (message))
