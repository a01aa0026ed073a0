#include "utility/texture_file_index.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "utility/bundle_file_system.h"
#include "utility/virtual_file_system.h"

namespace kst {

namespace {

// The operating-system folder behind a virtual one with its links resolved; empty when it has none (a
// bundle's folder, say).
std::string real_folder(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path real =
        std::filesystem::canonical(VirtualFileSystem::instance()->system_path(folder), error);
    return error ? std::string() : real.string();
}

void add_once(std::vector<std::string>& out, const std::string& name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

// Appends what mounts hold directly below `folder` (a walked path, "/" first and last) that listings do not
// show: the prefix of a file system mounted further down, which no mount lists when no disk folder has its
// name, and the top files and folders of a bundle mounted here, since a bundle lists nothing above its first
// level.
void add_unlisted_mount_entries(const std::string& folder, std::vector<std::string>& files,
                                std::vector<std::string>& folders) {
    const std::string key = normalize_path(folder, true, false);
    for (const MountTable::Mount& mount : VirtualFileSystem::instance()->mounts()) {
        if (mount.prefix == key) {
            auto* bundle = dynamic_cast<BundleFileSystem*>(mount.target);
            if (bundle == nullptr) continue;
            for (const auto& [name, entry] : std::as_const(bundle->bundle()).root()) {
                // exists() answers only while the bundle is switched on, as its listings do.
                if (!entry.is_present() || !bundle->exists(name)) continue;
                add_once(entry.is_folder() ? folders : files, name);
            }
            continue;
        }
        if (mount.prefix.size() <= key.size() || mount.prefix.compare(0, key.size(), key) != 0) continue;
        add_once(folders, mount.prefix.substr(key.size(), mount.prefix.find('\\', key.size()) - key.size()));
    }
}

}  // namespace

TextureFileIndex& TextureFileIndex::instance() {
    static TextureFileIndex* const index = new TextureFileIndex;
    return *index;
}

int32_t TextureFileIndex::texture_kind(const std::string& name) {
    const size_t size = name.size();
    if (size < 4 || name[size - 4] != '.') return 0;
    const std::string extension = name.substr(size - 3);
    if (extension == "tga") return 1;
    if (extension == "dds") return 2;
    if (extension == "mip") return 3;
    return 0;
}

void TextureFileIndex::build() {
    files_.clear();
    folders_walked_ = 0;
    walk();
}

void TextureFileIndex::walk() {
    struct Pending {
        std::string folder;
        uint32_t depth;
    };
    // Depth first and in list order, as a recursion would go, but on a list of its own: deep trees cost no
    // stack.
    std::vector<Pending> pending{{"/", 0}};
    // Links can reach one folder along many paths (two links to the next folder on every level double the
    // paths each time): every real folder is walked once, whichever path reaches it first.
    std::set<std::string> walked;
    std::vector<std::string> names;
    std::vector<std::string> folders;
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (next.folder == "/local/") continue;
        const std::string real = real_folder(next.folder);
        if (!real.empty() && !walked.insert(real).second) continue;

        ++folders_walked_;
        names.clear();
        folders.clear();
        vfs_list(names, next.folder, "*.*", false);
        vfs_list(folders, next.folder, "*.*", true);
        add_unlisted_mount_entries(next.folder, names, folders);
        for (const std::string& name : names) {
            if (texture_kind(name) != 0) {
                files_.emplace(to_lower(name.substr(0, name.size() - 4)), next.folder + name);
            }
        }
        if (next.depth >= max_folder_depth) continue;
        for (auto name = folders.rbegin(); name != folders.rend(); ++name) {
            // A listed name is one component; anything else would step out of this folder.
            if (name->empty() || *name == "." || *name == ".." || name->find_first_of("\\/") != std::string::npos) {
                continue;
            }
            pending.push_back({next.folder + *name + "/", next.depth + 1});
        }
    }
}

void TextureFileIndex::find_all(const std::string& key, std::vector<std::string>& out) const {
    const auto [first, last] = files_.equal_range(key);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
}

std::string TextureFileIndex::find_texture_file(const std::vector<std::string>& folders, const std::string& name) {
    candidates_.clear();
    find_all(to_lower(name), candidates_);
    if (candidates_.empty()) return std::string();
    if (candidates_.size() == 1) return candidates_.front();
    const std::string* dds = nullptr;
    const std::string* mip = nullptr;
    for (const std::string& candidate : candidates_) {
        if (!folders.empty()) {
            const std::string normalised = normalize_path(candidate, false, false);
            const bool inside = std::any_of(folders.begin(), folders.end(), [&normalised](const std::string& f) {
                return normalised.compare(0, f.size(), f) == 0;
            });
            if (!inside) continue;
        }
        switch (texture_kind(candidate)) {
            case 1: return candidate;
            case 2:
                if (dds == nullptr) dds = &candidate;
                break;
            case 3:
                if (mip == nullptr) mip = &candidate;
                break;
            default: break;
        }
    }
    if (dds != nullptr) return *dds;
    if (mip != nullptr) return *mip;
    return std::string();
}

std::string find_texture_file(const std::vector<std::string>& folders, const std::string& name) {
    return TextureFileIndex::instance().find_texture_file(folders, name);
}

}  // namespace kst
