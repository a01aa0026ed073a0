/*
 * Presents one loaded Bundle as a read-only file system. open_patch, open_custom_level and
 * open_for_script set the mode, name and path, empty the old bundle with reset(), and hand over to
 * open_bundle_file(), which switches the file system active after a full read. Queries such as
 * exists, open and list check answering() before they ask the bundle, while system_path, full_path
 * and locate ask the fallback first and do not look at the active state.
 */
#include "utility/bundle_file_system.h"

#include <algorithm>
#include <utility>

#include "core/paths.h"
#include "utility/glob.h"
#include "utility/open_mode.h"
#include "utility/virtual_file_system.h"

namespace kst {

BundleFileSystem::BundleFileSystem(FileSystem* fallback) : fallback_(fallback) {}

BundleFileSystem::~BundleFileSystem() = default;

bool BundleFileSystem::answering() const {
    if (active_ == 0) return false;
    const VirtualFileSystem* vfs = VirtualFileSystem::try_instance();
    return vfs == nullptr || vfs->bundles_enabled();
}

bool BundleFileSystem::exists(const std::string& path) { return answering() && bundle_.exists(path); }

bool BundleFileSystem::is_dir(const std::string& path) { return answering() && bundle_.is_dir(path); }

bool BundleFileSystem::is_hidden(const std::string& path) {
    if (!answering() || additive_ != 0) return false;
    // Present entries count as well as removed ones; the additive test above is what keeps a patch
    // or custom level from hiding anything.
    return bundle_.has_entry(path);
}

std::string BundleFileSystem::system_path(const std::string& path) {
    if (fallback_ != nullptr && fallback_->exists(path)) return fallback_->system_path(path);
    return "bundle_" + path;
}

std::string BundleFileSystem::full_path(const std::string& path) {
    if (fallback_ != nullptr && fallback_->exists(path)) return fallback_->full_path(path);
    return path;
}

std::string BundleFileSystem::locate(const std::string& path, uint64_t* offset, uint32_t* size) {
    if (fallback_ != nullptr && fallback_->exists(path)) return fallback_->system_path(path);
    // Gives the bundle file's system path with the entry's place in it; when the bundle has no
    // such file, the asked path with offset and size 0. When the fallback answers above, both are
    // left untouched.
    if (bundle_.locate(path, offset, size)) return system_path(path_);
    return path;
}

Archive BundleFileSystem::open(const std::string& path, const std::string& mode) {
    if (!answering() || OpenMode::parse(mode).is_write_mode()) return Archive();
    return bundle_.open_file(path);
}

bool BundleFileSystem::make_dir(const std::string& /*path*/) { return false; }

bool BundleFileSystem::remove(const std::string& /*path*/) { return false; }

bool BundleFileSystem::is_read_only() { return true; }

uint64_t BundleFileSystem::last_write_time(const std::string& path) { return exists(path) ? time_ : 0; }

void BundleFileSystem::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                            bool directories) {
    if (!answering()) return;
    std::vector<std::string> names;
    bundle_.list(dir, directories, names);
    std::vector<std::pair<int32_t, std::string>> matched;
    for (std::string& name : names) {
        // 0 means no match. If the names a, b and c match patterns 2, 1 and 2, the result is b, a,
        // c.
        const int32_t number = match_patterns(name, patterns);
        if (number != 0) matched.emplace_back(number, std::move(name));
    }
    // Names come in name order; a stable sort by pattern number keeps that order within one pattern.
    std::stable_sort(matched.begin(), matched.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [number, name] : matched) out.push_back(std::move(name));
}

void BundleFileSystem::reset() {
    bundle_.close();
    time_ = 0;
}

void BundleFileSystem::open(Archive& file, uint64_t time) {
    bundle_.open(file);
    time_ = time;
}

bool BundleFileSystem::open_bundle_file(const std::string& path) {
    // Inactive until the index has been read whole: a damaged bundle file answers nothing.
    active_ = 0;
    // With active_ at 0, this file system cannot itself answer for the path of its own bundle.
    Archive file = vfs_open(path, "rc");
    if (file.store() == nullptr) return false;
    path_ = path;
    time_ = vfs_last_write_time(path_);
    bundle_.open(file);
    active_ = 1;
    return true;
}

bool BundleFileSystem::open_patch() {
    additive_ = 1;
    name_ = "patch";
    reset();
    path_ = "bundles\\" + name_ + ".bundle";
    return open_bundle_file(path_);
}

bool BundleFileSystem::open_custom_level(const std::string& level) {
    additive_ = 1;
    name_ = level;
    reset();
    path_ = "custom_levels\\" + name_ + ".bundle";
    return open_bundle_file(path_);
}

bool BundleFileSystem::open_for_script(const std::string& script_path) {
    additive_ = 0;
    const std::string n = path_filename(normalize_path(script_path, false, false));
    if (n == name_) return false;
    // Taken over before a file is opened, so a script without a bundle is not tried again on the
    // next call. A false result thus means either the same name or no bundle found; active() tells
    // whether one is loaded.
    name_ = n;
    reset();
    path_ = "bundles\\" + n + ".bundle";
    if (open_bundle_file(path_)) return true;
    // path_ changes to this file only if it opens; name_ stays the script's.
    return open_bundle_file("bundles\\quick.bundle");
}

}  // namespace kst
