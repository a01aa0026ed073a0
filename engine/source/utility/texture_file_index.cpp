#include "utility/texture_file_index.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/strings.h"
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
    std::vector<std::string> ancestors;
    walk("/", 0, ancestors);
}

void TextureFileIndex::walk(const std::string& folder, uint32_t depth, std::vector<std::string>& ancestors) {
    if (folder == "/local/") return;
    // A folder that leads back to one of its own ancestors (a link loop on the disk) is walked only once.
    const std::string real = real_folder(folder);
    if (!real.empty() && std::find(ancestors.begin(), ancestors.end(), real) != ancestors.end()) return;

    std::vector<std::string> names;
    vfs_list(names, folder, "*.*", false);
    std::vector<std::string> folders;
    vfs_list(folders, folder, "*.*", true);
    for (const std::string& name : names) {
        if (texture_kind(name) != 0) files_.emplace(to_lower(name.substr(0, name.size() - 4)), folder + name);
    }
    if (depth >= max_folder_depth) return;
    ancestors.push_back(real);
    for (const std::string& name : folders) {
        // A listed name is one component; anything else would step out of this folder.
        if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos) continue;
        walk(folder + name + "/", depth + 1, ancestors);
    }
    ancestors.pop_back();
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
