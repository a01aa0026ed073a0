#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kst {

// What the system refused, which the message begins with (`failure_text`).
enum class DiskFailure : uint8_t {
    open,            // "Cannot open "
    open_cache,      // "Cannot open cache "
    find,            // "Cannot determine if path exists "
    find_folder,     // "Cannot determine if path is dir "
    list_folder,     // "Cannot list dir "
    write,           // "Cannot write to file "
    read,            // "Cannot read from file "
    replace,         // "Cannot replace "
    pending_read,    // a read the cached file store started or waited for; the message names no file
    reference_loop,  // a reference mount that leads back to itself; the message names no file
};

// How the message of a refusal of `failure` that names a file begins; empty for the kinds that name none.
const char* failure_text(DiskFailure failure) noexcept;

// A file operation that the operating system refused. The text is the reporting source file, the line in
// brackets and the message, with nothing between them. A refusal that concerns a file also keeps its parts, so
// that callers need not read them back out of the message: what failed ("Cannot open "), the path as the message
// names it, the system's error and the reason the message ends with.
class DiskError : public std::runtime_error {
public:
    DiskError(const char* file, int32_t line, DiskFailure kind, const std::string& message);
    // The message failure_text(`kind`) + `path`, and ": " + `reason` when there is one. `error` is the system's
    // error (0 when none is known); it is kept also where the message does not tell it (a file that is not there).
    DiskError(const char* file, int32_t line, DiskFailure kind, const std::string& path, int error,
              const std::string& reason);
    DiskError(const DiskError&) = default;
    DiskError& operator=(const DiskError&) = default;
    ~DiskError() override;

    // The message alone, for reports to people who have no use for our source files.
    const std::string& message() const noexcept { return message_; }
    DiskFailure kind() const noexcept { return kind_; }
    // What failed, as the message begins ("Cannot open "); empty for a message that names no file.
    std::string failure() const { return failure_text(kind_); }
    const std::string& path() const noexcept { return path_; }
    int system_error() const noexcept { return error_; }
    // What the message says after the path and ": "; empty when it says no more.
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string message_;
    DiskFailure kind_;
    std::string path_;
    int error_ = 0;
    std::string reason_;
};

// The system's words for `error`; empty for 0.
std::string system_reason(int error);

}  // namespace kst

#define KST_THROW_DISK_ERROR(kind, message) throw ::kst::DiskError(__FILE__, __LINE__, (kind), (message))
// `error` is taken first, before the exception or the path is made: either may call something that changes errno.
// A refusal of `path` that says why: failure_text(`kind`) + `path` + ": " + the system's words for `error` (the
// message alone when `error` is 0).
#define KST_THROW_DISK_REFUSAL(kind, path, error)                                     \
    do {                                                                              \
        const int kst_refused_with_ = (error);                                        \
        throw ::kst::DiskError(__FILE__, __LINE__, (kind), (path), kst_refused_with_, \
                               ::kst::system_reason(kst_refused_with_));              \
    } while (false)
// A refusal of `path` whose message names the path alone; the system's error is kept with it.
#define KST_THROW_DISK_FAILURE(kind, path, error)                                                     \
    do {                                                                                              \
        const int kst_refused_with_ = (error);                                                        \
        throw ::kst::DiskError(__FILE__, __LINE__, (kind), (path), kst_refused_with_, std::string()); \
    } while (false)
