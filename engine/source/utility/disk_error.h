#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kst {

// A file operation that the operating system refused. The text is the reporting source file, the line in
// brackets and the message, with nothing between them. A refusal that concerns a file also keeps its parts, so
// that callers need not read them back out of the message: what failed ("Cannot open "), the path as the message
// names it, the system's error and the reason the message ends with.
class DiskError : public std::runtime_error {
public:
    DiskError(const char* file, int32_t line, const std::string& message);
    // The message `failure` + `path`, and ": " + `reason` when there is one. `error` is the system's error (0
    // when none is known); it is kept also where the message does not tell it (a file that is not there).
    DiskError(const char* file, int32_t line, const std::string& failure, const std::string& path, int error,
              const std::string& reason);
    DiskError(const DiskError&) = default;
    DiskError& operator=(const DiskError&) = default;
    ~DiskError() override;

    // The message alone, for reports to people who have no use for our source files.
    const std::string& message() const noexcept { return message_; }
    // What failed, as the message begins ("Cannot open "); empty for a message that names no file.
    const std::string& failure() const noexcept { return failure_; }
    const std::string& path() const noexcept { return path_; }
    int system_error() const noexcept { return error_; }
    // What the message says after the path and ": "; empty when it says no more.
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string message_;
    std::string failure_;
    std::string path_;
    int error_ = 0;
    std::string reason_;
};

// The system's words for `error`; empty for 0.
std::string system_reason(int error);

}  // namespace kst

#define KST_THROW_DISK_ERROR(message) throw ::kst::DiskError(__FILE__, __LINE__, (message))
// A refusal of `path` that says why: `failure` + `path` + ": " + the system's words for `error` (the message
// alone when `error` is 0).
#define KST_THROW_DISK_REFUSAL(failure, path, error) \
    throw ::kst::DiskError(__FILE__, __LINE__, (failure), (path), (error), ::kst::system_reason(error))
// A refusal of `path` whose message names the path alone; the system's error is kept with it.
#define KST_THROW_DISK_FAILURE(failure, path, error) \
    throw ::kst::DiskError(__FILE__, __LINE__, (failure), (path), (error), std::string())
