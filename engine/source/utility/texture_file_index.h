#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kst {

// Finds images by base name alone: every TGA, DDS and MIP file of the virtual file system is listed under its
// lower-cased name without extension, with its virtual path ("/maps/wall.tga"). Built on demand by build();
// later changes of the file systems are not followed.
class TextureFileIndex {
public:
    // The process-wide index, made empty on first use and never destroyed.
    static TextureFileIndex& instance();

    // Empties the index and walks the virtual file system from "/". The top folder "local" is left out.
    void build();
    // Appends the paths stored under the key, in the order they were found.
    void find_all(const std::string& key, std::vector<std::string>& out) const;
    // The path of the texture of that base name: the only candidate; else, among the candidates below one of
    // the folders (normalised, each ending in "\" for a whole folder; no folders for all of them), the first
    // TGA, else the first DDS, else the first MIP; the empty text when there is none.
    std::string find_texture_file(const std::vector<std::string>& folders, const std::string& name);

    const std::multimap<std::string, std::string>& files() const { return files_; }
    // The folders that the last build listed: each real folder counts once, however many links lead to it.
    uint64_t folders_walked() const { return folders_walked_; }

    // 1 for a name ending in exactly ".tga", 2 for ".dds", 3 for ".mip", 0 otherwise.
    static int32_t texture_kind(const std::string& name);

    // Folders nested deeper than this below "/" are not walked.
    static constexpr uint32_t max_folder_depth = 256;

private:
    TextureFileIndex() = default;
    void walk();

    std::multimap<std::string, std::string> files_;
    std::vector<std::string> candidates_;
    uint64_t folders_walked_ = 0;
};

// The lookup of the process-wide index, in the form that image readers take as their finder.
std::string find_texture_file(const std::vector<std::string>& folders, const std::string& name);

}  // namespace kst
