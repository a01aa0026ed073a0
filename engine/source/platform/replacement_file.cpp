#include "platform/replacement_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/entry_identity.h"
#include "platform/file_constants.h"

namespace kst::platform {

namespace {

// How many new names are tried before giving up: each is passed over only when it is taken.
constexpr int name_attempts = 100;
// The longest part of the file's name kept in the new name, so that the new name stays within the system's
// limit for one component.
constexpr size_t kept_name_bytes = 200;
// The new contents are copied over a file saved in place in pieces of this size.
constexpr size_t copy_piece_bytes = 1 << 16;
// What follows the stem in a name of its own beside the file: a number up to name_attempts and ".partial".
constexpr size_t longest_suffix_bytes = 3 + 8;

// What creating the new name gives when the folder may not be written: the user's rights, an immutable or
// append-only folder, a file system mounted read-only.
bool refuses_new_names(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// What making a file without a name gives where the file system (or an older system) cannot make one, or /proc
// cannot be reached to name it.
bool cannot_make_unnamed(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

bool folder_takes_appends_only(int folder) {
    const Descriptor opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.is_open()) return false;
    int flags = 0;
    if (::ioctl(opened.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & FS_APPEND_FL) != 0;
}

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
    left_behind_.clear();
    left_behind_error_ = 0;
    if (name.empty() || name == "." || name == "..") return EISDIR;
    struct stat info {};
    bool replaces_file = false;
    bool exists = false;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) return EISDIR;
        if (S_ISREG(info.st_mode)) {
            // A file that may not be written is not replaced either.
            if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) return errno;
            replaces_file = true;
        } else if (!S_ISLNK(info.st_mode)) {
            return EINVAL;
        }
        exists = true;
    } else if (errno != ENOENT) {
        return errno;
    }
    const bool append_only = folder_takes_appends_only(folder);
    // Nothing may be left beside a file there, and nothing can take an existing name's place but the file itself,
    // overwritten, which a stop during the copy would leave cut: a file or link at the name is refused.
    if (append_only && exists) return EPERM;
    folder_ = Descriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!folder_.is_open()) return errno;
    std::string stem(1, '~');
    stem.append(name, 0, kept_name_bytes).append(".").append(std::to_string(::getpid())).append(".");
    // Copied before any file is made: once the new file exists, nothing may fail before it is known.
    std::string kept_name = name;
    new_name_.reserve(stem.size() + longest_suffix_bytes);
    left_behind_.reserve(stem.size() + longest_suffix_bytes);
    stem_.swap(stem);
    int error = file_.open_unnamed(folder_.get());
    if (error == 0 && !identity_at(file_.fd(), "", AT_EMPTY_PATH, made_)) {
        error = errno;
        file_.close();
    }
    if (error == 0) {
        name_.swap(kept_name);
        unnamed_ = true;
        new_entry_ = !exists;
        appends_only_ = append_only;
    } else if (append_only) {
        // Without a file that has no name, the new name is refused there, as it always was.
        error = cannot_make_unnamed(error) ? EPERM : error;
    } else if (cannot_make_unnamed(error)) {
        error = open_named(kept_name, access);
    }
    if (error != 0) {
        folder_ = Descriptor();
        // A folder the user may not write, but a file in it that may be: saved in place, as before.
        if (replaces_file && !append_only && refuses_new_names(error)) return open_in_place(folder, name, access);
        return error;
    }
    if (replaces_file) {
        // Owner first: changing it can clear the set-id bits that the permissions then put back. Only a privileged
        // process may give a file away (EPERM otherwise), so a refusal leaves it this process's; the group is kept
        // then where the process may give it (a member of the group).
        if (::fchown(file_.fd(), info.st_uid, info.st_gid) != 0) {
            [[maybe_unused]] const int grouped = ::fchown(file_.fd(), static_cast<uid_t>(-1), info.st_gid);
        }
        ::fchmod(file_.fd(), info.st_mode & 07777);
    }
    return 0;
}

int ReplacementFile::open_named(const std::string& name, uint32_t access) {
    for (int attempt = 1; attempt <= name_attempts; ++attempt) {
        std::string candidate = stem_ + std::to_string(attempt) + ".partial";
        const int error = file_.open_at(folder_.get(), candidate, file::create_new, access);
        if (error == EEXIST) continue;
        if (error != 0) return error;
        // What the new name leads to, so that only this file is ever removed by it: a file put at the name
        // since (once this one went, by someone's rename over it) is the user's.
        if (!identity_at(file_.fd(), "", AT_EMPTY_PATH, made_)) {
            const int noted_error = errno;
            file_.close();
            ::unlinkat(folder_.get(), candidate.c_str(), 0);
            return noted_error;
        }
        name_ = name;
        new_name_.assign(candidate);
        return 0;
    }
    return EEXIST;
}

int ReplacementFile::open_in_place(int folder, const std::string& name, uint32_t access) {
    // The file is opened now, without following a link put there since it was looked at, and not emptied:
    // nothing of it changes before the commit.
    const int error = in_place_.open_at(folder, name, file::open_existing, access | file::generic_write);
    if (error != 0) return error;
    std::string label(1, '~');
    label.append(name, 0, kept_name_bytes).append(".partial");
    const int memory_error = file_.open_anonymous(label);
    if (memory_error != 0) {
        in_place_.close();
        return memory_error;
    }
    // Taken now: the commit may run in a destructor, where nothing may be allocated.
    copy_piece_.resize(copy_piece_bytes);
    name_ = name;
    return 0;
}

int ReplacementFile::commit() {
    if (!file_.is_open()) return EBADF;
    if (in_place()) return commit_in_place();
    int error = stamp_given_write_time(file_.fd());
    if (error == 0 && ::fsync(file_.fd()) != 0) error = errno;
    if (error == 0 && unnamed_) {
        error = name_unnamed();
        if (!unnamed_ && new_name_.empty()) {
            // Linked straight in under the entry's name, or, in an append-only folder, found it taken: a name
            // that holds a file all the same, for whoever keeps a picture of the folder.
            if (error == 0) ::fsync(folder_.get());
            release_unnamed(error == 0 || error == EEXIST);
            return error;
        }
    }
    if (error == 0) error = rename_over_entry();
    if (error != 0) {
        abandon();
        return error;
    }
    // The rename itself reaches the disk with the folder; a system that cannot flush folders has done its part.
    ::fsync(folder_.get());
    file_.close();
    folder_ = Descriptor();
    new_name_.clear();
    finish(true);
    return 0;
}

int ReplacementFile::rename_over_entry() const {
    // Only the file this object made goes in place: a user's file or link put at the new name since stays there,
    // and the entry keeps what it held. The system has no rename by identity, so a swap in the instant between
    // this check and the rename still goes in place.
    if (int failure = 0; !still_leads_to(folder_.get(), new_name_.c_str(), made_, &failure)) {
        return failure != 0 ? failure : ESTALE;
    }
    return ::renameat(folder_.get(), new_name_.c_str(), folder_.get(), name_.c_str()) != 0 ? errno : 0;
}

int ReplacementFile::name_unnamed() {
    if (new_entry_) {
        const int error = file_.link_unnamed(folder_.get(), name_.c_str());
        // A name that appeared meanwhile is replaced as an old file is, except where nothing may be replaced.
        if (error != EEXIST || appends_only_) {
            unnamed_ = false;
            return error;
        }
    }
    return link_beside();
}

int ReplacementFile::link_beside() {
    char candidate[NAME_MAX + 1];
    for (int attempt = 1; attempt <= name_attempts; ++attempt) {
        const int length = std::snprintf(candidate, sizeof candidate, "%s%d.partial", stem_.c_str(), attempt);
        if (length < 0 || static_cast<size_t>(length) >= sizeof candidate) return ENAMETOOLONG;
        const int error = file_.link_unnamed(folder_.get(), candidate);
        if (error == EEXIST) continue;
        if (error != 0) return error;
        // From here on it is a file with a name, removed by it when the save goes no further.
        unnamed_ = false;
        new_name_.assign(candidate, static_cast<size_t>(length));
        return 0;
    }
    return EEXIST;
}

int ReplacementFile::commit_in_place() {
    const int64_t size = file_.size();
    int error = size < 0 ? errno : may_stamp_in_place();
    if (error == 0) error = reserve_in_place(size);
    std::vector<unsigned char>& piece = copy_piece_;
    for (uint64_t done = 0; error == 0 && done < static_cast<uint64_t>(size);) {
        const int64_t got = file_.read_at(done, piece.data(), piece.size());
        if (got <= 0 || in_place_.write_at(done, piece.data(), static_cast<uint64_t>(got)) < 0) {
            error = got == 0 ? EIO : errno;
            break;
        }
        done += static_cast<uint64_t>(got);
    }
    if (error == 0 && ::ftruncate(in_place_.fd(), size) != 0) error = errno;
    if (error == 0) error = stamp_given_write_time(in_place_.fd());
    if (error == 0 && ::fsync(in_place_.fd()) != 0) error = errno;
    abandon();
    return error;
}

int ReplacementFile::stamp_given_write_time(int fd) const {
    if (given_write_time_.tv_nsec == UTIME_OMIT) return 0;
    const struct timespec times[2] = {{0, UTIME_OMIT}, given_write_time_};
    return ::futimens(fd, times) != 0 ? errno : 0;
}

int ReplacementFile::may_stamp_in_place() const {
    if (given_write_time_.tv_nsec == UTIME_OMIT) return 0;
    // A file of another owner that this process may write may still refuse a time set on it: asked with its own
    // time before the first byte is copied, so that the refusal leaves the old contents.
    struct stat info {};
    if (::fstat(in_place_.fd(), &info) != 0) return errno;
    const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    return ::futimens(in_place_.fd(), times) != 0 ? errno : 0;
}

int ReplacementFile::reserve_in_place(int64_t size) {
    struct stat info {};
    if (::fstat(in_place_.fd(), &info) != 0) return errno;
    // The blocks first, without changing the size, so that a full disk refuses here with the file as it was.
    // A file system that cannot reserve blocks (EOPNOTSUPP) is written unreserved.
    if (size > 0 && ::fallocate(in_place_.fd(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        return errno;
    }
    // Then the new size, where a file-size limit refuses it; the old bytes stay, followed by zeros up to it.
    if (size > info.st_size && ::ftruncate(in_place_.fd(), size) != 0) return errno;
    return 0;
}

void ReplacementFile::finish(bool placed) {
    FinishedListener listener = std::move(finished_);
    finished_ = nullptr;
    if (listener) listener(placed, left_behind_);
}

void ReplacementFile::release_unnamed(bool linked) {
    file_.close();
    // Linked in or not, nothing of it is left to remove; the name may have been made.
    unnamed_ = false;
    folder_ = Descriptor();
    finish(linked);
}

void ReplacementFile::abandon() {
    // In place, nothing reached the disk before the commit: the file in memory simply goes.
    in_place_.close();
    if (unnamed_) {
        release_unnamed(false);
        return;
    }
    if (new_name_.empty()) {
        file_.close();
        return;
    }
    // Only while the name still leads to the file this object made, which is held open until then, so that its
    // inode cannot go to another file meanwhile. A name the system keeps is told, never passed over in silence.
    if (still_leads_to(folder_.get(), new_name_.c_str(), made_) &&
        ::unlinkat(folder_.get(), new_name_.c_str(), 0) != 0 && errno != ENOENT) {
        left_behind_error_ = errno;
        left_behind_.swap(new_name_);
    }
    file_.close();
    folder_ = Descriptor();
    new_name_.clear();
    finish(false);
}

}  // namespace kst::platform
