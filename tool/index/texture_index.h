#pragma once

#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tool/index/file_listing.h"
#include "tool/index/folder_watch.h"
#include "tool/index/image_probe.h"
#include "tool/index/texture_info.h"

namespace sheetcook {

// What the scans of one run learnt, for every index of the run: each folder's listing and each file's header, taken
// again only when the folder or the file changed since (told by its identity, size and times). A folder or file
// whose status changed within the file system's clock tick of being read (two seconds where it keeps whole seconds)
// is read again at the next scan, since a change in that tick could leave its times as they were; a modification time
// ahead of the clock changes nothing.
class ScanCache {
public:
    ScanCache();
    ~ScanCache();
    ScanCache(const ScanCache&) = delete;
    ScanCache& operator=(const ScanCache&) = delete;

    // The entries of the folder as list_directory gives them ("*", every kind), and the names of its links that lead
    // nowhere.
    std::vector<FileEntry> list(const std::string& directory, std::vector<std::string>& leading_nowhere);
    // The header of the file whose status was taken just before, when it was read and the file has not changed.
    bool known_header(const struct stat& status, ImageHeaderInfo& header) const;
    // The files whose headers are kept.
    std::size_t known_files() const;
    // Keeps what a probe found, with the status taken before it and the clock read before that.
    void keep_header(const struct stat& status, const struct timespec& before, const ImageHeaderInfo& header);
    // The changes to the folders the run's builds read, for taking a build back without reading every folder.
    FolderWatch& folder_watch();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Counts of the index's work since the process started, for tests of what a run costs: folder listings, header
// probes, status reads of folders and files, texture records made, records gone over by look-ups below a folder
// and by builds taken back, and folders watched.
struct IndexWork {
    int64_t listings = 0;
    int64_t probes = 0;
    int64_t statuses = 0;
    int64_t records = 0;
    int64_t records_looked_at = 0;
    int64_t watches = 0;
};
IndexWork index_work();

// The file system's clock now, as it stamps a change: a change after this call is stamped this or later.
struct timespec file_clock_now();

// Every image file below up to ten texture roots, by texture name (the lower-case file name without its
// extension). The roots are scanned lazily, on the first lookup after construction or after a root changed.
class TextureIndex {
public:
    static constexpr size_t root_count = 10;
    using TextureMap = std::map<std::string, std::unique_ptr<TextureInfo>>;

    // `scans`, when given, is shared with other indexes of the run, so that no folder is listed and no header probed
    // twice unless it changed.
    explicit TextureIndex(const std::string& base_root, std::shared_ptr<ScanCache> scans = nullptr);
    ~TextureIndex();
    TextureIndex(const TextureIndex&) = delete;
    TextureIndex& operator=(const TextureIndex&) = delete;

    // Changing a root's text puts everything indexed so far aside; setting the same text again changes nothing. A
    // later build for the same roots (compared with "." and ".." resolved) takes what was put aside back, when no
    // folder it read has changed since, with every record's position and groups as a new record's and every path
    // and line as a new build for the roots' texts would give them.
    void set_root(size_t index, const std::string& path);
    const std::string& root(size_t index) const { return roots_.at(index); }
    const std::string& base_root() const { return base_root_; }
    // The paths, lines and records the builds put aside hold (see KeptBuild).
    std::size_t kept_entries() const;
    // The non-empty roots in root order, each text once.
    std::vector<std::string> roots() const;

    // Called at the start of every build: the run lets the files it is still writing be put in place first, so
    // that a scan finds what a run of one set at a time finds.
    void set_before_build(std::function<void()> before_build) { before_build_ = std::move(before_build); }

    // Scans every distinct non-empty root, writing one verbose progress line per root. A root that is not a
    // folder holds no textures and costs one warning per index. A build taken back writes what it wrote.
    void build();
    // The roots of the last build that were not folders, in root order.
    const std::vector<std::string>& missing_roots() const { return missing_roots_; }
    // The warnings of the last build about the folders it did not enter, whose textures it holds none of.
    const std::vector<std::string>& refused_folders() const { return refused_folders_; }
    bool built() const { return built_; }
    // The name map, built first when needed. Records change only through the index, so that what it keeps about
    // them (the records by path) stays true.
    const TextureMap& textures();
    // Appends the records whose resolved path begins with the folder's resolved text (see begins_with_folder), in
    // the order of their resolved paths, building first when needed. Costs the records it appends, and the sorting
    // of the records by path once per build.
    void add_textures_below(const std::string& folder, std::vector<TextureInfo*>& found);
    // What the sets read for a record of the current build: its position from a positions file and the groups of
    // used_by attributes. A build taken back resets what was written to it, record by record.
    void set_position(TextureInfo& info, const kst::Vector3& position);
    void add_group(TextureInfo& info, int32_t group);
    // Deletes every record and every skip reason; does not touch built().
    void clear();
    // The warnings of the files of that texture name that the scan left out, joined by "; "; empty when none was.
    std::string skip_reason(const std::string& name) const;
    // The paths of the files of that texture name that the scan left out, in the order they were met: those the
    // probe refused and those another file of the name was taken over.
    std::vector<std::string> skipped_files(const std::string& name) const;

    // Adds the image files below one directory, depth first in sorted order.
    void index_directory(const std::string& directory);

private:
    struct KeptBuild;
    struct Respelling;
    struct FoundFile;
    // The files of one texture name that the scan left out, and the warnings saying why.
    struct Skipped {
        std::string reasons;  // joined by "; "
        std::vector<std::string> paths;
    };

    // Walks the folders below the directory, depth first in listing order, without recursion: appends each folder
    // met to the folders of `walk` and each image file to `files`, in the order they are indexed. A folder the build
    // before listed, watched since with no change noted to it, is not listed again, and its files are neither read
    // nor probed: what that build found is taken. Its status is read only where its parent was listed again, since
    // the name may lead to another folder now.
    void collect_image_files(const std::string& directory, KeptBuild& walk, std::vector<FoundFile>& files);
    // Takes back the build kept for the current roots, however spelt, when every folder it read is as it was. A
    // build kept for the very texts whose folders changed becomes the build before of the next build.
    bool take_back_kept_build();
    // Whether every folder the kept build read, spelt as the respelling gives it (or as the build spells it, when
    // null), is as it was.
    bool kept_folders_as_they_were(const KeptBuild& kept, const std::vector<std::string>& now,
                                   const Respelling* respelling);
    static std::vector<std::string> resolved_roots(const std::vector<std::string>& roots);
    // Puts the current build aside, when it can be taken back later.
    void keep_build();
    // Takes a build out of those put aside.
    std::unique_ptr<KeptBuild> take_kept(std::vector<std::unique_ptr<KeptBuild>>::iterator at);
    // Reads the status and header of every file the walk found whose probe is not known from the build before.
    void read_headers(KeptBuild& walk, const std::vector<FoundFile>& files);
    // Files a record, or the reason it was left out, for every file the walk found.
    void file_records(KeptBuild& walk, const std::vector<FoundFile>& files);
    // Sorts the records by resolved path, when not done since the records last changed.
    void make_path_index();

    std::array<std::string, root_count> roots_;
    std::string base_root_;
    TextureMap textures_;
    std::map<std::string, Skipped> skipped_;  // by texture name
    // Every record of textures_ by its resolved path, sorted; made when first asked for, dropped with any change
    // of the records, and kept and taken back with a build.
    std::vector<std::pair<std::string, TextureInfo*>> by_path_;
    bool by_path_made_ = false;
    // The records whose position or groups a set wrote since the build was made or taken back.
    std::vector<TextureInfo*> written_by_sets_;
    bool built_ = false;
    std::function<void()> before_build_;
    std::vector<std::string> missing_roots_;
    std::vector<std::string> refused_folders_;
    std::shared_ptr<ScanCache> scans_;
    std::set<std::string> warned_roots_;
    // Folders entered in the current build, by device and inode, so that a link back up the tree is not
    // followed a second time.
    std::set<std::pair<unsigned long long, unsigned long long>> visited_;
    // Of the current build: what it read and wrote, while it could be kept; null when it cannot be.
    std::unique_ptr<KeptBuild> current_;
    // The build kept for the current roots' texts while a new build for them is made: its folders that are as they
    // were are not read again, and its records of files that are as they were are taken over.
    std::unique_ptr<KeptBuild> previous_;
    // Builds put aside, the latest first; what they hold stays within a few builds' worth or four entries for each
    // of the run's files.
    std::vector<std::unique_ptr<KeptBuild>> kept_;
    std::size_t kept_entries_ = 0;  // of the builds in kept_
};

// Sets bump and tiling from the (lower-case) texture name.
void set_name_markers(TextureInfo& info);

}  // namespace sheetcook
