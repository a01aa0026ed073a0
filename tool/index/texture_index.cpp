#include "tool/index/texture_index.h"

#include <sys/stat.h>
#include <stdexcept>

#include "core/strings.h"
#include "tool/image/parallel_bands.h"
#include "tool/image/texture_loader.h"
#include "tool/index/file_listing.h"
#include "tool/index/image_probe.h"
#include "tool/log/log_channels.h"
#include "tool/text/text_util.h"

namespace sheetcook {

void set_name_markers(TextureInfo& info) {
    const std::string& name = info.name;
    info.bump = ends_with(name, "_bm");
    if (name.find("_x_") != std::string::npos) {
        info.tiled_u = true;
    } else if (name.find("_y_") != std::string::npos) {
        info.tiled_v = true;
    } else if (name.find("_xy_") != std::string::npos || name.find("_yx_") != std::string::npos) {
        info.tiled_u = true;
        info.tiled_v = true;
    }
}

std::unique_ptr<TextureInfo> make_texture_info(const std::string& name, const std::string& path) {
    ImageHeaderInfo header;
    try {
        header = read_image_info(path);
    } catch (const ImageRefused& refusal) {
        throw std::runtime_error("Failure getting info for file " + path + ": " + refusal.what());
    }
    auto info = std::make_unique<TextureInfo>();
    info->name = name;
    info->file.path = path;
    info->file.width = header.width;
    info->file.height = header.height;
    info->file.is_cube = header.is_cube;
    set_name_markers(*info);
    return info;
}

TextureIndex::TextureIndex(const std::string& base_root) : base_root_(base_root) { roots_[0] = base_root; }

TextureIndex::~TextureIndex() { clear(); }

void TextureIndex::set_root(size_t index, const std::string& path) {
    std::string& root = roots_.at(index);
    if (root != path) {
        clear();
        built_ = false;
    }
    root = path;
}

std::vector<std::string> TextureIndex::roots() const {
    std::vector<std::string> result;
    for (const std::string& root : roots_) {
        if (root.empty()) continue;
        bool seen = false;
        for (const std::string& earlier : result) seen = seen || earlier == root;
        if (!seen) result.push_back(root);
    }
    return result;
}

void TextureIndex::build() {
    if (before_build_) {
        before_build_();
    }
    visited_.clear();
    missing_roots_.clear();
    for (const std::string& root : roots()) {
        struct stat root_status {};
        if (::stat(root.c_str(), &root_status) != 0 || !S_ISDIR(root_status.st_mode)) {
            missing_roots_.push_back(root);
            if (warned_roots_.insert(root).second) log_line(warnings_log, "Texture root " + root + " is not a folder");
        }
        *verbose_log << "Indexing " << root << "... " << std::flush;
        index_directory(root);
        *verbose_log << "done (" << textures_.size() << " textures found)" << std::endl;
    }
    visited_.clear();
    built_ = true;
}

TextureIndex::TextureMap& TextureIndex::textures() {
    if (!built_) build();
    return textures_;
}

void TextureIndex::clear() {
    textures_.clear();
    skipped_.clear();
}

std::string TextureIndex::skip_reason(const std::string& name) const {
    const auto found = skipped_.find(name);
    return found == skipped_.end() ? std::string() : found->second;
}

void TextureIndex::collect_image_files(const std::string& directory, std::vector<FileEntry>& files) {
    struct stat folder_status {};
    if (::stat(directory.c_str(), &folder_status) == 0) {
        const auto key = std::make_pair(static_cast<unsigned long long>(folder_status.st_dev),
                                        static_cast<unsigned long long>(folder_status.st_ino));
        if (!visited_.insert(key).second) return;
    }
    std::vector<FileEntry> entries;
    list_directory(directory, entries, false, "*");
    for (FileEntry& entry : entries) {
        if (entry.is_directory) {
            collect_image_files(entry.path, files);
            continue;
        }
        const std::string& ext = entry.extension;
        if (ext == "dds" || ext == "tga" || ext == "png" || ext == "bmp") files.push_back(std::move(entry));
    }
}

void TextureIndex::index_directory(const std::string& directory) {
    std::vector<FileEntry> files;
    collect_image_files(directory, files);
    // The headers are read side by side; the records are filed in order.
    struct Probe {
        std::string key;
        std::unique_ptr<TextureInfo> info;
        std::string failure;
    };
    std::vector<Probe> probes(files.size());
    for_each_item(static_cast<int64_t>(files.size()), [&](int64_t i) {
        const FileEntry& entry = files[static_cast<std::size_t>(i)];
        Probe& probe = probes[static_cast<std::size_t>(i)];
        probe.key = kst::to_lower(entry.base_name);
        // A texture's name becomes the name of its outputs, where a "\" would be taken for a folder and lead the
        // writes out of the set's folder. The file is named as it is on disk: its path turned the "\" into "/".
        if (probe.key.find('\\') != std::string::npos) {
            probe.failure = "Texture file " + path_join(entry.directory, "") + entry.name +
                            " is left out: its name holds a \"\\\", which output paths read as a folder separator";
            return;
        }
        try {
            probe.info = make_texture_info(probe.key, entry.path);
        } catch (const std::runtime_error& error) {
            probe.failure = error.what();
        }
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileEntry& entry = files[i];
        const std::string& key = probes[i].key;
        std::unique_ptr<TextureInfo>& info = probes[i].info;
        if (!info) {
            const std::string& failure = probes[i].failure;
            log_line(warnings_log, failure);
            std::string& reasons = skipped_[key];
            reasons += (reasons.empty() ? "" : "; ") + failure;
            continue;
        }
        auto found = textures_.find(key);
        if (found == textures_.end()) {
            textures_.emplace(key, std::move(info));
            continue;
        }
        const std::string& existing_path = found->second->file.path;
        if (path_directory(existing_path) != path_directory(entry.path)) {
            log_line(warnings_log, "Texture name collision between ");
            log_line(warnings_log, existing_path);
            log_line(warnings_log, " and ");
            log_line(warnings_log, entry.path + " - check your texture roots!");
        }
        // A DDS file is taken to be the prepared form of a texture and wins over any other format.
        if (entry.extension == "dds") found->second = std::move(info);
    }
}

}  // namespace sheetcook
