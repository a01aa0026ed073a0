/*
 * Gives positioned reads and writes over an open file in two ways. The plain store works directly
 * on the file at its path. The replacing store collects new contents in a separate file and
 * settles their fate once, in finish_save(), which both close() and the destructor go through. A
 * failed write, a call to fail() or an exception unwinding past the store marks the save as
 * failed, and the new contents are then abandoned instead of committed.
 */
#include "utility/file_data_store.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/directory.h"
#include "utility/disk_error.h"

namespace kst {

FileDataStore::FileDataStore(const std::string& path, uint32_t disposition, uint32_t access, uint32_t) : path_(path) {
    if (const int error = file_.open(path, disposition, access); error != 0) {
        KST_THROW_DISK_FAILURE(DiskFailure::open, path, error);
    }
}

FileDataStore::FileDataStore(platform::FileHandle file, const std::string& path)
    : file_(std::move(file)), path_(path) {}

FileDataStore::~FileDataStore() = default;

uint32_t FileDataStore::write(uint64_t position, const void* bytes, uint32_t count) {
    if (count == 0) return 0;
    const int64_t written = file_.write_at(position, bytes, count);
    if (written < 0) KST_THROW_DISK_FAILURE(DiskFailure::write, path_, errno);
    return static_cast<uint32_t>(written);
}

uint32_t FileDataStore::read(uint64_t position, void* bytes, uint32_t count) {
    if (count == 0) return 0;
    const int64_t got = file_.read_at(position, bytes, count);
    if (got < 0) KST_THROW_DISK_FAILURE(DiskFailure::read, path_, errno);
    return static_cast<uint32_t>(got);
}

bool FileDataStore::is_open() const { return file_.is_open(); }

uint64_t FileDataStore::size() const {
    const int64_t bytes = file_.size();
    // The result is unsigned, so a failure becomes 0; casting -1 would give 18446744073709551615.
    return bytes < 0 ? 0 : static_cast<uint64_t>(bytes);
}

ReplacingFileDataStore::ReplacingFileDataStore(const std::string& os_path, uint32_t access)
    : path_(os_path), exceptions_at_open_(std::uncaught_exceptions()) {
    require_opened(file_.open(os_path, access));
}

ReplacingFileDataStore::ReplacingFileDataStore(int folder, const std::string& name, uint32_t access,
                                               const std::string& path)
    : path_(path), exceptions_at_open_(std::uncaught_exceptions()) {
    require_opened(file_.open(folder, name, access));
}

void ReplacingFileDataStore::require_opened(int error) const {
    // The system's reason goes with it: a folder may refuse a save the file's own permissions allow.
    if (error != 0) KST_THROW_DISK_REFUSAL(DiskFailure::open, path_, error);
}

// The count is compared with the one at opening, not with zero: a store opened while one exception
// is in flight holds 1 and still saves if the count is 1 here, while 2 drops the contents. Errors
// vanish here, so a caller that must know the outcome calls close() first.
ReplacingFileDataStore::~ReplacingFileDataStore() {
    // Going during the unwinding of an exception, the save was not finished.
    if (std::uncaught_exceptions() > exceptions_at_open_) failed_ = true;
    // Nothing can be reported from here, so no error is built: finish_save() has kept the old file.
    finish_save();
}

uint32_t ReplacingFileDataStore::write(uint64_t position, const void* bytes, uint32_t count) {
    if (count == 0) return 0;
    // Once closed, the file is not touched: -1 stands for the result and EBADF for errno, which no
    // call has set.
    const int64_t written = closed_ ? -1 : file_.file().write_at(position, bytes, count);
    if (written < 0) {
        const int error = closed_ ? EBADF : errno;
        // One failed write condemns the whole save, even if later writes succeed. A failed read
        // does not, since it leaves the contents unchanged.
        failed_ = true;
        KST_THROW_DISK_FAILURE(DiskFailure::write, path_, error);
    }
    return static_cast<uint32_t>(written);
}

uint32_t ReplacingFileDataStore::read(uint64_t position, void* bytes, uint32_t count) {
    if (count == 0) return 0;
    const int64_t got = closed_ ? -1 : file_.file().read_at(position, bytes, count);
    if (got < 0) KST_THROW_DISK_FAILURE(DiskFailure::read, path_, closed_ ? EBADF : errno);
    return static_cast<uint32_t>(got);
}

void ReplacingFileDataStore::give_write_time(uint64_t filetime) {
    file_.give_write_time(platform::from_filetime(filetime));
}

bool ReplacingFileDataStore::is_open() const { return file_.file().is_open(); }

uint64_t ReplacingFileDataStore::size() const {
    const int64_t bytes = file_.file().size();
    return bytes < 0 ? 0 : static_cast<uint64_t>(bytes);
}

int ReplacingFileDataStore::finish_save() noexcept {
    if (closed_) return 0;
    // Set before the outcome is known, so a failed commit is not tried again by the destructor;
    // later calls return 0.
    closed_ = true;
    if (failed_) {
        file_.abandon();
        // Dropping the contents is no error in itself: close() after fail() throws only when this
        // is not 0.
        return file_.left_behind_error();
    }
    return file_.commit();
}

void ReplacingFileDataStore::close() {
    const int error = finish_save();
    // The system's reason goes with it: a folder may refuse what the file's own permissions allow (a sticky
    // folder and a file of another owner, for one).
    if (error == ESTALE) {
        throw DiskError(__FILE__, __LINE__, DiskFailure::replace, path_, error,
                        "the file written for it was replaced by another before it was put in place");
    }
    if (error == 0) return;
    if (!file_.left_behind().empty()) {
        const size_t separator = path_.rfind('/');
        // The leftover is named beside the target: "save/a.dat" and "t1" give "save/t1", and a
        // path without "/" gives just "t1".
        const std::string left =
            path_.substr(0, separator == std::string::npos ? 0 : separator + 1) + file_.left_behind();
        // After a failed save, the error concerns the removal, so it cannot explain why the
        // contents were dropped.
        const std::string dropped = failed_ ? "the new contents were dropped" : system_reason(error);
        throw DiskError(__FILE__, __LINE__, DiskFailure::replace, path_, error,
                        dropped + ", and " + left +
                            ", written for it, could not be removed: " + system_reason(file_.left_behind_error()));
    }
    KST_THROW_DISK_REFUSAL(DiskFailure::replace, path_, error);
}

void ReplacingFileDataStore::fail() { failed_ = true; }

}  // namespace kst
