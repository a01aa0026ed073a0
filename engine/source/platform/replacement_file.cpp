#include "platform/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/file_constants.h"

namespace kst::platform {

namespace {

// How many new names are tried before giving up: each is passed over only when it is taken.
constexpr int name_attempts = 100;
// The longest part of the file's name kept in the new name, so that the new name stays within the system's
// limit for one component.
constexpr size_t kept_name_bytes = 200;

}  // namespace

ReplacementFile::~ReplacementFile() { abandon(); }

int ReplacementFile::open(const std::string& os_path, uint32_t access) {
    const std::string& path = os_path;
    const size_t separator = path.rfind('/');
    const std::string folder = separator == std::string::npos ? "." : separator == 0 ? "/" : path.substr(0, separator);
    const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    const Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.is_open()) return errno;
    return open(opened.get(), name, access);
}

int ReplacementFile::open(int folder, const std::string& name, uint32_t access) {
    abandon();
    if (name.empty() || name == "." || name == "..") return EISDIR;
    struct stat info {};
    mode_t permissions = 0;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) return EISDIR;
        if (S_ISREG(info.st_mode)) {
            // A file that may not be written is not replaced either.
            if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) return errno;
            permissions = info.st_mode & 07777;
        } else if (!S_ISLNK(info.st_mode)) {
            return EINVAL;
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    folder_ = Descriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!folder_.is_open()) return errno;
    std::string stem(1, '~');
    stem.append(name, 0, kept_name_bytes).append(".").append(std::to_string(::getpid())).append(".");
    for (int attempt = 1; attempt <= name_attempts; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt) + ".partial";
        const int error = file_.open_at(folder_.get(), candidate, file::create_new, access);
        if (error == EEXIST) continue;
        if (error != 0) {
            folder_ = Descriptor();
            return error;
        }
        name_ = name;
        new_name_ = candidate;
        if (permissions != 0) ::fchmod(file_.fd(), permissions);
        return 0;
    }
    folder_ = Descriptor();
    return EEXIST;
}

int ReplacementFile::commit() {
    if (!file_.is_open()) return EBADF;
    int error = 0;
    if (::fsync(file_.fd()) != 0) {
        error = errno;
    } else if (::renameat(folder_.get(), new_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        abandon();
        return error;
    }
    // The rename itself reaches the disk with the folder; a system that cannot flush folders has done its part.
    ::fsync(folder_.get());
    file_.close();
    folder_ = Descriptor();
    new_name_.clear();
    finish();
    return 0;
}

void ReplacementFile::finish() {
    std::function<void()> listener = std::move(finished_);
    finished_ = nullptr;
    if (listener) listener();
}

void ReplacementFile::abandon() {
    if (new_name_.empty()) return;
    file_.close();
    ::unlinkat(folder_.get(), new_name_.c_str(), 0);
    folder_ = Descriptor();
    new_name_.clear();
    finish();
}

}  // namespace kst::platform
