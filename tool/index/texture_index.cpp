#include "tool/index/texture_index.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "core/strings.h"
#include "platform/directory.h"
#include "platform/file_times.h"
#include "tool/image/named_failure.h"
#include "tool/image/parallel_bands.h"
#include "tool/image/texture_loader.h"
#include "tool/index/file_listing.h"
#include "tool/index/image_probe.h"
#include "tool/index/resolved_paths.h"
#include "tool/log/log_channels.h"
#include "tool/log/log_record.h"
#include "tool/text/text_util.h"

namespace sheetcook {

namespace {

std::atomic<int64_t> listings_made{0};
std::atomic<int64_t> probes_made{0};
std::atomic<int64_t> statuses_read{0};
std::atomic<int64_t> records_made{0};
std::atomic<int64_t> records_looked_at{0};
std::atomic<int64_t> watches_added{0};

int read_status(const std::string& path, struct stat& status) {
    ++statuses_read;
    return ::stat(path.empty() ? "." : path.c_str(), &status);
}

// Whether the entry still leads to what it was listed as: a link whose target went, or became another kind, is
// listed otherwise now, with no change to the folder that holds it.
bool leads_as_listed(const FileEntry& entry) {
    struct stat status {};
    return !entry.is_link || (read_status(entry.path, status) == 0 &&
                              (entry.is_directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode)));
}

// Whether the links of the folder that were left out when it was listed, for what was at their end, would still be
// left out: no file or folder there. One made there since changes nothing of the folder.
bool still_leading_nowhere(const std::string& directory, const std::vector<std::string>& names) {
    struct stat status {};
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return read_status(path_join(directory, name), status) != 0 ||
               (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode));
    });
}

using Identity = std::pair<unsigned long long, unsigned long long>;

// What tells a folder or file from its later self: identity, size and times.
struct Stamp {
    unsigned long long device = 0, inode = 0;
    long long size = 0;
    long long modified_seconds = 0, modified_nanoseconds = 0;
    long long changed_seconds = 0, changed_nanoseconds = 0;

    explicit Stamp(const struct stat& status)
        : device(status.st_dev),
          inode(status.st_ino),
          size(status.st_size),
          modified_seconds(status.st_mtim.tv_sec),
          modified_nanoseconds(status.st_mtim.tv_nsec),
          changed_seconds(status.st_ctim.tv_sec),
          changed_nanoseconds(status.st_ctim.tv_nsec) {}
    Identity identity() const { return {device, inode}; }
    bool operator==(const Stamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified_seconds == other.modified_seconds && modified_nanoseconds == other.modified_nanoseconds &&
               changed_seconds == other.changed_seconds && changed_nanoseconds == other.changed_nanoseconds;
    }
    // Whether any later change is sure to be stamped differently. Every change sets the status-change time to the
    // clock's (the modification time may be set to anything, a date ahead included), so that time alone decides: it
    // must lie before the clock reading by more than the file system's step.
    bool settled_before(const struct timespec& clock) const {
        return kst::platform::settled_before(kst::platform::to_filetime(changed_seconds, changed_nanoseconds),
                                             kst::platform::to_filetime(clock.tv_sec, clock.tv_nsec));
    }
};

}  // namespace

struct ScanCache::State {
    struct Listing {
        Stamp stamp;
        std::vector<FileEntry> entries;
        std::vector<std::string> leading_nowhere;
    };
    std::map<Identity, Listing> folders;
    std::map<Identity, std::pair<Stamp, ImageHeaderInfo>> headers;
    FolderWatch watch;
};

ScanCache::ScanCache() : state_(std::make_unique<State>()) {}

ScanCache::~ScanCache() = default;

struct timespec file_clock_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

std::vector<FileEntry> ScanCache::list(const std::string& directory, std::vector<std::string>& leading_nowhere) {
    std::vector<FileEntry> entries;
    leading_nowhere.clear();
    const struct timespec before = file_clock_now();
    struct stat status {};
    if (read_status(directory, status) != 0) {
        ++listings_made;
        list_directory(directory, entries, false, "*", &leading_nowhere);
        return entries;
    }
    const Stamp stamp(status);
    const auto found = state_->folders.find(stamp.identity());
    if (found != state_->folders.end() && found->second.stamp == stamp) {
        // The same folder may be reached by another spelling of its path: the entries take this one.
        entries = found->second.entries;
        for (FileEntry& entry : entries) {
            entry.directory = directory;
            entry.path = path_join(directory, entry.name);
        }
        if (std::all_of(entries.begin(), entries.end(), leads_as_listed) &&
            still_leading_nowhere(directory, found->second.leading_nowhere)) {
            leading_nowhere = found->second.leading_nowhere;
            return entries;
        }
        entries.clear();
    }
    ++listings_made;
    list_directory(directory, entries, false, "*", &leading_nowhere);
    if (stamp.settled_before(before)) {
        state_->folders.insert_or_assign(stamp.identity(), State::Listing{stamp, entries, leading_nowhere});
    } else if (found != state_->folders.end()) {
        state_->folders.erase(found);
    }
    return entries;
}

std::size_t ScanCache::known_files() const { return state_->headers.size(); }

bool ScanCache::known_header(const struct stat& status, ImageHeaderInfo& header) const {
    const Stamp stamp(status);
    const auto found = state_->headers.find(stamp.identity());
    if (found == state_->headers.end() || !(found->second.first == stamp)) return false;
    header = found->second.second;
    return true;
}

void ScanCache::keep_header(const struct stat& status, const struct timespec& before, const ImageHeaderInfo& header) {
    const Stamp stamp(status);
    if (stamp.settled_before(before)) state_->headers.insert_or_assign(stamp.identity(), std::make_pair(stamp, header));
}

FolderWatch& ScanCache::folder_watch() { return state_->watch; }

IndexWork index_work() {
    return {listings_made.load(), probes_made.load(),       statuses_read.load(),
            records_made.load(),  records_looked_at.load(), watches_added.load()};
}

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

namespace {

std::unique_ptr<TextureInfo> texture_info_from(const std::string& name, const std::string& path,
                                               const ImageHeaderInfo& header) {
    ++records_made;
    auto info = std::make_unique<TextureInfo>();
    info->name = name;
    info->file.path = path;
    info->file.width = header.width;
    info->file.height = header.height;
    info->file.is_cube = header.is_cube;
    set_name_markers(*info);
    return info;
}

// Memory ran out while the file's header was read: the run ends naming the file, with a failure made without
// allocating, since memory may still be out.
[[noreturn]] void throw_probing_out_of_memory(std::string_view path) {
    throw NamedFailure({"Out of memory getting info for file ", path});
}

ImageHeaderInfo probe_header(const std::string& path) {
    ++probes_made;
    try {
        return read_image_info(path);
    } catch (const ImageRefused& refusal) {
        throw std::runtime_error("Failure getting info for file " + path + ": " + refusal.what());
    }
}

}  // namespace

// How the build's paths are spelt for the same roots spelt otherwise: each path is a root's text and the names
// listed below it, and becomes the other text of that root and the same names.
struct TextureIndex::Respelling {
    std::vector<std::string> old_roots, new_roots;
    std::vector<std::string> old_folders, new_folders;  // each root's text ending in "/"

    // The path spelt anew; none when it is below no root.
    std::optional<std::string> of(const std::string& path) const {
        for (std::size_t i = 0; i < old_roots.size(); ++i) {
            if (path == old_roots[i]) return new_roots[i];
            if (starts_with(path, old_folders[i])) return new_folders[i] + path.substr(old_folders[i].size());
        }
        return std::nullopt;
    }
};

// An image file the walk found: its entry in the walk's folders, and whether its probe is known from the build before.
struct TextureIndex::FoundFile {
    std::size_t folder = 0, entry = 0;
    bool known = false;
};

// One build of the index, to be taken back while every folder it read is as it was: alternating roots then cost a
// status read per folder, where a new build reads every file's status and makes every record again. When folders
// changed, the next build for the same roots reads those alone again, and takes over the records of the files that
// are as they were.
struct TextureIndex::KeptBuild {
    std::vector<std::string> roots;           // as the paths below spell them
    std::vector<std::string> resolved_roots;  // the same roots however spelt, to be found by
    struct timespec started {};
    // One entry of a folder's listing the walk went on with: a folder, or an image file with what its probe gave.
    struct Listed {
        FileEntry entry;
        bool probed = false;
        std::optional<ImageHeaderInfo> header;  // none when the file was left out
        std::string failure;                    // why it was left out
        std::optional<Stamp> stamp;             // the file's status when probed
        // Written, maybe, unheard by its folder's notes: a link, a file of more hard links than one, or a file of a
        // folder with no watch. Its status is read again whenever the build is taken back or walked again.
        bool unwatchable = false;
    };
    // Every folder the build read with its status and its watch (-1 for none), and every root that was not a folder
    // (no status); the entries of those it listed (not a folder met before through a link).
    struct Folder {
        std::string path;
        std::optional<Stamp> stamp;
        int watch = -1;
        bool listed = false;
        std::vector<Listed> entries;
        // Its links that led nowhere: whatever is made at their end is heard of by another folder, if any. Their
        // statuses are read again whenever the folder is taken as it was.
        std::vector<std::string> leading_nowhere;
    };
    std::vector<Folder> folders;
    Listed& listed(const FoundFile& file) { return folders[file.folder].entries[file.entry]; }
    // The unwatchable files, by folder and entry.
    std::vector<std::pair<std::size_t, std::size_t>> unwatchable_files;
    // The point of the run's changes before the first folder was watched: a change noted after it may be one the
    // statuses did not show.
    FolderWatch::Point watched_from = 0;
    // What the scan of each root wrote between its progress line's two parts (the warnings about roots, which an
    // index gives once, apart), and the textures found up to it.
    struct RootScan {
        LogRecord::Pieces lines;
        std::size_t found = 0;
    };
    std::vector<RootScan> scans;
    TextureMap textures;
    std::map<std::string, Skipped> skipped;
    std::vector<std::pair<std::string, TextureInfo*>> by_path;
    bool by_path_made = false;
    std::vector<TextureInfo*> written_by_sets;
    std::vector<std::string> missing_roots;
    std::vector<std::string> refused_folders;

    // Its records are read as new ones: what the sets wrote to them (positions, used_by groups) belongs to the build
    // they were read for.
    void forget_what_sets_wrote() {
        for (TextureInfo* info : written_by_sets) {
            ++records_looked_at;
            info->position = kst::Vector3();
            info->groups.clear();
        }
        written_by_sets.clear();
    }

    // Every path, line and record it holds: a refused file costs its path and its warning as a record costs itself.
    std::size_t entries() const {
        std::size_t count = textures.size() + by_path.size() + written_by_sets.size() + folders.size() + scans.size() +
                            missing_roots.size() + refused_folders.size() + unwatchable_files.size();
        for (const Folder& folder : folders) count += folder.entries.size() + folder.leading_nowhere.size();
        for (const RootScan& scan : scans) count += scan.lines.size();
        for (const auto& [name, left_out] : skipped) count += 1 + left_out.paths.size();
        return count;
    }

    // The respelling for the roots spelt `now` (the same roots resolved), when it gives what a new build for that
    // spelling would: none where a path could be below two roots, or a line was written or a root was missing, whose
    // texts name the old spelling.
    std::optional<Respelling> respelling_for(const std::vector<std::string>& now) const {
        if (!missing_roots.empty()) return std::nullopt;
        for (const RootScan& scan : scans) {
            if (!scan.lines.empty()) return std::nullopt;
        }
        Respelling respelling{roots, now, {}, {}};
        for (std::size_t i = 0; i < roots.size(); ++i) {
            respelling.old_folders.push_back(path_join(roots[i], ""));
            respelling.new_folders.push_back(path_join(now[i], ""));
        }
        for (std::size_t i = 0; i < roots.size(); ++i) {
            for (std::size_t j = 0; j < roots.size(); ++j) {
                if (i != j && starts_with(respelling.old_folders[j], respelling.old_folders[i])) return std::nullopt;
            }
        }
        return respelling;
    }

    // Spells every path as the respelling does; false, with nothing changed, when a path is below no root.
    bool respell(const Respelling& respelling) {
        const auto below_a_root = [&respelling](const std::string& path) { return respelling.of(path).has_value(); };
        for (const Folder& folder : folders) {
            if (!below_a_root(folder.path)) return false;
        }
        for (const auto& [name, info] : textures) {
            if (!below_a_root(info->file.path)) return false;
        }
        for (const auto& [name, left_out] : skipped) {
            if (!std::all_of(left_out.paths.begin(), left_out.paths.end(), below_a_root)) return false;
        }
        for (Folder& folder : folders) {
            folder.path = *respelling.of(folder.path);
            for (Listed& listed : folder.entries) {
                listed.entry.directory = folder.path;
                listed.entry.path = path_join(folder.path, listed.entry.name);
            }
        }
        for (auto& [name, info] : textures) info->file.path = *respelling.of(info->file.path);
        for (auto& [name, left_out] : skipped) {
            for (std::string& path : left_out.paths) path = *respelling.of(path);
        }
        roots = respelling.new_roots;
        listed_by_path.clear();
        return true;
    }

    // The folder listed with that identity, whose entries are still here to be taken: a folder is the same whatever
    // the spelling of the path that reached it ("x/./f" or "x/f").
    Folder* listed_folder(const Identity& identity) {
        if (listed_by_identity.empty()) {
            for (std::size_t i = 0; i < folders.size(); ++i) {
                if (folders[i].listed && folders[i].stamp) listed_by_identity.emplace(folders[i].stamp->identity(), i);
            }
        }
        const auto found = listed_by_identity.find(identity);
        if (found == listed_by_identity.end() || !folders[found->second].listed) return nullptr;
        return &folders[found->second];
    }
    std::map<Identity, std::size_t> listed_by_identity;  // made when first asked for, once the build is done

    // The folder listed at that path, whose entries are still here to be taken.
    Folder* listed_folder(const std::string& path) {
        if (listed_by_path.empty()) {
            for (std::size_t i = 0; i < folders.size(); ++i) {
                if (folders[i].listed) listed_by_path.emplace(folders[i].path, i);
            }
        }
        const auto found = listed_by_path.find(path);
        if (found == listed_by_path.end() || !folders[found->second].listed) return nullptr;
        return &folders[found->second];
    }
    std::unordered_map<std::string, std::size_t> listed_by_path;  // made when first asked for, once the build is done
};

namespace {

// Builds put aside per index. A few are always kept, for roots that alternate between a few texts; more while the
// entries they hold (records, each listed twice, paths of files left out, lines written, folders) stay within four
// for each file the run has read (roots that cycle over many folders, each its own files), up to a count that keeps
// the search among them short.
constexpr std::size_t kept_builds_always = 4;
constexpr std::size_t kept_builds_limit = 64;

}  // namespace

TextureIndex::TextureIndex(const std::string& base_root, std::shared_ptr<ScanCache> scans)
    : base_root_(base_root), scans_(scans ? std::move(scans) : std::make_shared<ScanCache>()) {
    roots_[0] = base_root;
}

TextureIndex::~TextureIndex() { clear(); }

void TextureIndex::set_root(size_t index, const std::string& path) {
    std::string& root = roots_.at(index);
    if (root != path) {
        keep_build();
        clear();
        built_ = false;
    }
    root = path;
}

void TextureIndex::keep_build() {
    if (built_ && current_) {
        current_->textures = std::move(textures_);
        current_->skipped = std::move(skipped_);
        current_->by_path = std::move(by_path_);
        current_->by_path_made = by_path_made_;
        current_->written_by_sets = std::move(written_by_sets_);
        current_->missing_roots = missing_roots_;
        current_->refused_folders = refused_folders_;
        kept_entries_ += current_->entries();
        kept_.insert(kept_.begin(), std::move(current_));
        while (kept_.size() > kept_builds_limit ||
               (kept_.size() > kept_builds_always && kept_entries_ > 4 * scans_->known_files())) {
            kept_entries_ -= kept_.back()->entries();
            kept_.pop_back();
        }
    }
    current_.reset();
}

bool TextureIndex::take_back_kept_build() {
    const std::vector<std::string> now = roots();
    const std::vector<std::string> resolved_now = resolved_roots(now);
    scans_->folder_watch().now();
    // The build kept for these very texts first: one that changed since is dropped. A build of another spelling is
    // taken, spelt anew, only when its folders as that spelling reaches them are as they were; otherwise it stays
    // kept for its own spelling.
    auto found = std::find_if(kept_.begin(), kept_.end(), [&now](const auto& kept) { return kept->roots == now; });
    if (found != kept_.end()) {
        if (!kept_folders_as_they_were(**found, now, nullptr)) {
            previous_ = take_kept(found);
            return false;
        }
    } else {
        for (found = kept_.begin(); found != kept_.end(); ++found) {
            if ((*found)->resolved_roots != resolved_now) continue;
            const std::optional<Respelling> respelling = (*found)->respelling_for(now);
            if (respelling && kept_folders_as_they_were(**found, now, &*respelling) && (*found)->respell(*respelling)) {
                break;
            }
        }
        if (found == kept_.end()) return false;
    }
    std::unique_ptr<KeptBuild> kept = take_kept(found);
    textures_ = std::move(kept->textures);
    skipped_ = std::move(kept->skipped);
    // The records are the same objects, so their order by path holds as it was.
    by_path_ = std::move(kept->by_path);
    by_path_made_ = kept->by_path_made;
    missing_roots_ = kept->missing_roots;
    refused_folders_ = kept->refused_folders;
    kept->forget_what_sets_wrote();
    written_by_sets_.clear();
    for (std::size_t i = 0; i < now.size(); ++i) {
        *verbose_log << "Indexing " << now[i] << "... " << std::flush;
        LogRecord::replay(kept->scans[i].lines);
        *verbose_log << "done (" << kept->scans[i].found << " textures found)" << std::endl;
    }
    current_ = std::move(kept);
    return true;
}

std::unique_ptr<TextureIndex::KeptBuild> TextureIndex::take_kept(std::vector<std::unique_ptr<KeptBuild>>::iterator at) {
    std::unique_ptr<KeptBuild> kept = std::move(*at);
    kept_.erase(at);
    kept_entries_ -= kept->entries();
    return kept;
}

bool TextureIndex::kept_folders_as_they_were(const KeptBuild& kept, const std::vector<std::string>& now,
                                             const Respelling* respelling) {
    // Another spelling's folders are checked by the paths it spells, so that a ".." after a link, which the resolved
    // text does not see, finds another folder and the build is not taken.
    // A watched folder no change was noted to since the build is as it was; one a change was noted to (its entries,
    // its status, a file in it written) is not. A root is reached by a path from above the watched folders, a folder
    // through a link is not watched, and a root that was no folder may have become one: those are read.
    const FolderWatch& watch = scans_->folder_watch();
    // A path as the build's folders are reached now; none when the respelling has none for it.
    const auto spelt_now = [respelling](const std::string& path) -> std::optional<std::string> {
        return respelling ? respelling->of(path) : path;
    };
    for (const KeptBuild::Folder& folder : kept.folders) {
        const std::optional<std::string> now_at = spelt_now(folder.path);
        if (!now_at) return false;
        const std::string& path = *now_at;
        const bool root = std::find(now.begin(), now.end(), path) != now.end();
        if (folder.stamp && folder.watch >= 0 && watch.changed_since(folder.watch, kept.watched_from)) return false;
        if (!still_leading_nowhere(path, folder.leading_nowhere)) return false;
        if (folder.stamp && folder.watch >= 0 && !root) continue;
        struct stat status {};
        const bool is_folder = read_status(path, status) == 0 && S_ISDIR(status.st_mode);
        if (folder.stamp ? !(is_folder && Stamp(status) == *folder.stamp) : is_folder) return false;
    }
    for (const auto& [at, entry] : kept.unwatchable_files) {
        const KeptBuild::Listed& file = kept.folders[at].entries[entry];
        const std::optional<std::string> path = spelt_now(file.entry.path);
        if (!path) return false;
        struct stat status {};
        if (read_status(*path, status) != 0 || !S_ISREG(status.st_mode) || !(Stamp(status) == *file.stamp)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> TextureIndex::resolved_roots(const std::vector<std::string>& roots) {
    std::vector<std::string> resolved;
    resolved.reserve(roots.size());
    for (const std::string& root : roots) resolved.push_back(resolved_path(root));
    return resolved;
}

std::size_t TextureIndex::kept_entries() const {
    std::size_t count = 0;
    for (const auto& kept : kept_) count += kept->entries();
    return count;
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
    // The build before is of use to this build alone, however it ends.
    struct DropPrevious {
        std::unique_ptr<KeptBuild>& previous;
        ~DropPrevious() { previous.reset(); }
    } drop_previous{previous_};
    previous_.reset();
    if (take_back_kept_build()) {
        built_ = true;
        return;
    }
    if (previous_) {
        // Its records are taken over as new ones.
        previous_->forget_what_sets_wrote();
        previous_->by_path.clear();
    }
    current_ = std::make_unique<KeptBuild>();
    current_->roots = roots();
    current_->resolved_roots = resolved_roots(current_->roots);
    current_->started = file_clock_now();
    current_->watched_from = scans_->folder_watch().now();
    visited_.clear();
    missing_roots_.clear();
    refused_folders_.clear();
    const LogChannels channels = LogChannels::current();
    for (const std::string& root : current_->roots) {
        struct stat root_status {};
        if (read_status(root, root_status) != 0 || !S_ISDIR(root_status.st_mode)) {
            missing_roots_.push_back(root);
            current_->folders.push_back({root, std::nullopt, -1, false, {}, {}});
            if (warned_roots_.insert(root).second) log_line(warnings_log, "Texture root " + root + " is not a folder");
        }
        *verbose_log << "Indexing " << root << "... " << std::flush;
        // What the scan of each root writes is kept, and written at once.
        LogRecord record;
        record.channels().install();
        try {
            index_directory(root);
        } catch (...) {
            channels.install();
            LogRecord::replay(record.take());
            current_.reset();
            throw;
        }
        channels.install();
        KeptBuild::RootScan scan{record.take(), textures_.size()};
        LogRecord::replay(scan.lines);
        *verbose_log << "done (" << scan.found << " textures found)" << std::endl;
        current_->scans.push_back(std::move(scan));
    }
    visited_.clear();
    built_ = true;
    // A folder or an unwatchable file changed within the clock tick of the build could change again unseen.
    for (std::size_t at = 0; current_ && at < current_->folders.size(); ++at) {
        const KeptBuild::Folder& folder = current_->folders[at];
        bool settled = !folder.stamp || folder.stamp->settled_before(current_->started);
        for (std::size_t entry = 0; settled && entry < folder.entries.size(); ++entry) {
            const KeptBuild::Listed& file = folder.entries[entry];
            if (!file.unwatchable) continue;
            settled = file.stamp && file.stamp->settled_before(current_->started);
            current_->unwatchable_files.emplace_back(at, entry);
        }
        if (!settled) current_.reset();
    }
}

const TextureIndex::TextureMap& TextureIndex::textures() {
    if (!built_) build();
    return textures_;
}

void TextureIndex::set_position(TextureInfo& info, const kst::Vector3& position) {
    written_by_sets_.push_back(&info);
    info.position = position;
}

void TextureIndex::add_group(TextureInfo& info, int32_t group) {
    written_by_sets_.push_back(&info);
    info.groups.insert(group);
}

void TextureIndex::clear() {
    written_by_sets_.clear();
    by_path_.clear();
    by_path_made_ = false;
    textures_.clear();
    skipped_.clear();
}

void TextureIndex::make_path_index() {
    if (!built_) build();
    if (by_path_made_) return;
    const IndexedPathResolver resolver(roots());
    by_path_.clear();
    by_path_.reserve(textures_.size());
    for (const auto& [name, info] : textures_) by_path_.emplace_back(resolver.resolve(info->file.path), info.get());
    std::sort(by_path_.begin(), by_path_.end());
    by_path_made_ = true;
}

void TextureIndex::add_textures_below(const std::string& folder, std::vector<TextureInfo*>& found) {
    make_path_index();
    using Entry = std::pair<std::string, TextureInfo*>;
    const auto first_from = [this](const std::string& text) {
        return std::lower_bound(by_path_.begin(), by_path_.end(), text,
                                [](const Entry& entry, const std::string& bound) { return entry.first < bound; });
    };
    // A folder's paths sort together from its text on. The current folder holds every relative path that does not
    // climb out of it: all but those from "../" to before "..0" (a "/" after "..") and from "/" to before "0".
    const bool current_folder = folder == ".";
    std::vector<std::pair<decltype(by_path_)::iterator, decltype(by_path_)::iterator>> ranges;
    if (current_folder) {
        ranges = {{by_path_.begin(), first_from("../")},
                  {first_from("..0"), first_from("/")},
                  {first_from("0"), by_path_.end()}};
    } else {
        ranges = {{first_from(folder), by_path_.end()}};
    }
    for (auto [at, end] : ranges) {
        for (; at != end; ++at) {
            ++records_looked_at;
            if (begins_with_folder(at->first, folder)) {
                found.push_back(at->second);
            } else if (!current_folder) {
                break;
            }
        }
    }
}

std::string TextureIndex::skip_reason(const std::string& name) const {
    const auto found = skipped_.find(name);
    return found == skipped_.end() ? std::string() : found->second.reasons;
}

std::vector<std::string> TextureIndex::skipped_files(const std::string& name) const {
    const auto found = skipped_.find(name);
    return found == skipped_.end() ? std::vector<std::string>() : found->second.paths;
}

namespace {

bool is_image_extension(const std::string& extension) {
    return extension == "dds" || extension == "tga" || extension == "png" || extension == "bmp";
}

// Why the entry is left out, whatever gave its listing or header (a listing, the run's scans, a build before); empty
// when it is not. Its path turns a "\" of its name into "/", and so reads as another file or folder, maybe outside
// the root: such a folder is not entered and such a file not opened. A texture's name also becomes the name of its
// outputs, where a "\" would be taken for a folder and lead the writes out of the set's folder. The entry is named as
// it is on disk.
std::string name_refusal(const FileEntry& entry) {
    if (entry.name.find('\\') == std::string::npos) return {};
    const std::string on_disk = path_join(entry.directory, "") + entry.name;
    if (entry.is_directory) {
        return "Texture folder " + on_disk +
               " is left out: its name holds a \"\\\", which paths read as a folder separator";
    }
    return "Texture file " + on_disk +
           " is left out: its name holds a \"\\\", which output paths read as a folder separator";
}

}  // namespace

void TextureIndex::collect_image_files(const std::string& directory, KeptBuild& walk, std::vector<FoundFile>& files) {
    FolderWatch& watch = scans_->folder_watch();
    std::vector<KeptBuild::Folder>& folders = walk.folders;
    // Enters one folder; gives its place in `folders` when it is to be walked, whether it is as a build before read
    // it, and whether that was the build before for these roots. `parent_as_it_was`: its path leads where it led
    // then, as far as the folder it was listed in, taken from the build before, tells.
    struct Entered {
        std::size_t folder = 0;
        bool as_it_was = false;
        bool from_previous = false;
    };
    const auto enter = [&](const std::string& path, bool parent_as_it_was) -> std::optional<Entered> {
        // The build before for these roots gives its folders up; a build kept for other roots (nested roots over the
        // same folders) lends a copy of its listing of the folder the path leads to now, found by the folder's
        // identity, so that any spelling of the path finds it.
        const KeptBuild* source = previous_.get();
        KeptBuild::Folder* before = previous_ ? previous_->listed_folder(path) : nullptr;
        const bool from_previous = before != nullptr;
        // Watched since that build, and no change noted to it or to a file in it. A folder without a watch is read
        // again: a file written in it in place changes no status of the folder.
        const auto unchanged_since = [&watch](const KeptBuild* build, const KeptBuild::Folder* listed) {
            return listed && listed->stamp && listed->watch >= 0 &&
                   !watch.changed_since(listed->watch, build->watched_from);
        };
        bool unchanged = unchanged_since(source, before);
        KeptBuild::Folder folder{path, std::nullopt, -1, false, {}, {}};
        bool as_it_was = false;
        if (unchanged && parent_as_it_was && from_previous) {
            folder.stamp = before->stamp;
            folder.watch = before->watch;
            as_it_was = true;
        } else {
            // Watched before its status is read, so that no change after the status goes unnoted.
            if (current_) {
                ++watches_added;
                folder.watch = watch.watch(path);
            }
            struct stat status {};
            if (read_status(path, status) == 0) {
                folder.stamp = Stamp(status);
                for (auto kept = kept_.begin(); !from_previous && kept != kept_.end(); ++kept) {
                    before = (*kept)->listed_folder(folder.stamp->identity());
                    if (before) {
                        source = kept->get();
                        unchanged = unchanged_since(source, before);
                        break;
                    }
                }
                as_it_was = unchanged && *before->stamp == *folder.stamp;
            }
        }
        // A folder met before in this build, through a link, is not walked again.
        if (folder.stamp && !visited_.insert(folder.stamp->identity()).second) {
            folders.push_back(std::move(folder));
            return std::nullopt;
        }
        folder.listed = true;
        if (as_it_was && from_previous) {
            folder.entries = std::move(before->entries);
            folder.leading_nowhere = std::move(before->leading_nowhere);
            before->listed = false;
        } else if (as_it_was) {
            // Lent: the entries take this spelling of the folder's path. A file the probe refused is probed again
            // when the spelling differs, since its reason names it by the lender's. Reached by a path with no watch
            // of its own (one ending in a link), the folder's files are unwatchable for this build as any unwatched
            // folder's: the lender's watch is not asked when this build is taken back.
            folder.entries = before->entries;
            if (folder.watch < 0) {
                for (KeptBuild::Listed& listed : folder.entries) listed.unwatchable = true;
            }
            if (before->path != path) {
                for (KeptBuild::Listed& listed : folder.entries) {
                    listed.entry.directory = path;
                    listed.entry.path = path_join(path, listed.entry.name);
                    if (!listed.header) listed.probed = false;
                }
            }
            folder.leading_nowhere = before->leading_nowhere;
        }
        if (as_it_was) {
            as_it_was = std::all_of(folder.entries.begin(), folder.entries.end(),
                                    [](const KeptBuild::Listed& listed) { return leads_as_listed(listed.entry); }) &&
                        still_leading_nowhere(path, folder.leading_nowhere);
        }
        if (!as_it_was) {
            folder.entries.clear();
            for (FileEntry& entry : scans_->list(path, folder.leading_nowhere)) {
                if (entry.is_directory || is_image_extension(entry.extension)) {
                    folder.entries.push_back({std::move(entry), false, std::nullopt, {}, std::nullopt, false});
                }
            }
        }
        folders.push_back(std::move(folder));
        return Entered{folders.size() - 1, as_it_was, from_previous};
    };
    struct Frame {
        Entered at;
        std::size_t next = 0;
    };
    std::vector<Frame> walking;
    if (const std::optional<Entered> root = enter(directory, false)) walking.push_back({*root, 0});
    while (!walking.empty()) {
        const Frame frame = walking.back();
        if (frame.next == folders[frame.at.folder].entries.size()) {
            walking.pop_back();
            continue;
        }
        ++walking.back().next;
        const KeptBuild::Listed& listed = folders[frame.at.folder].entries[frame.next];
        if (!listed.entry.is_directory) {
            files.push_back({frame.at.folder, frame.next, frame.at.as_it_was && listed.probed && !listed.unwatchable});
            continue;
        }
        // Every build's files are found here, whatever gave the folder's listing, so no file below it is filed.
        if (const std::string refusal = name_refusal(listed.entry); !refusal.empty()) {
            log_line(warnings_log, refusal);
            refused_folders_.push_back(refusal);
            continue;
        }
        const std::string path = listed.entry.path;
        if (const std::optional<Entered> below = enter(path, frame.at.as_it_was && frame.at.from_previous)) {
            walking.push_back({*below, 0});
        }
    }
}

void TextureIndex::index_directory(const std::string& directory) {
    by_path_.clear();
    by_path_made_ = false;
    KeptBuild walk;
    std::vector<FoundFile> files;
    collect_image_files(directory, walk, files);
    read_headers(walk, files);
    file_records(walk, files);
    if (current_) {
        for (KeptBuild::Folder& folder : walk.folders) current_->folders.push_back(std::move(folder));
    }
}

void TextureIndex::read_headers(KeptBuild& walk, const std::vector<FoundFile>& files) {
    // The headers of the files not known from the build before are read side by side. A header read before in this
    // run, of a file that has not changed since, is not read again.
    const struct timespec before = file_clock_now();
    std::vector<struct stat> statuses(files.size());
    std::vector<std::size_t> read_again;  // the files not known from the build before
    std::vector<char> known(files.size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].known) continue;
        read_again.push_back(i);
        KeptBuild::Listed& file = walk.listed(files[i]);
        file.probed = true;
        file.header.reset();
        file.failure.clear();
        file.stamp.reset();
        file.unwatchable = true;
        ImageHeaderInfo header;
        if (read_status(file.entry.path, statuses[i]) != 0) {
            statuses[i].st_ino = 0;  // no status to keep the header under
            continue;
        }
        file.stamp = Stamp(statuses[i]);
        file.unwatchable = file.entry.is_link || statuses[i].st_nlink > 1 || walk.folders[files[i].folder].watch < 0;
        if (scans_->known_header(statuses[i], header)) {
            file.header = header;
            known[i] = 1;
        }
    }
    const auto read_header = [](KeptBuild::Listed& file) {
        const FileEntry& entry = file.entry;
        // Not opened at all: its path reads as another file.
        if (!name_refusal(entry).empty()) return;
        try {
            file.header = probe_header(entry.path);
        } catch (const std::runtime_error& error) {
            file.failure = error.what();
        }
    };
    const auto file_of = [&](int64_t n) -> KeptBuild::Listed& {
        return walk.listed(files[read_again[static_cast<std::size_t>(n)]]);
    };
    for_each_item(
        static_cast<int64_t>(read_again.size()),
        [&](int64_t n) {
            if (known[read_again[static_cast<std::size_t>(n)]] != 0) return;
            KeptBuild::Listed& file = file_of(n);
            try {
                read_header(file);
            } catch (const std::bad_alloc&) {
                throw_probing_out_of_memory(file.entry.path);
            }
        },
        {}, 0, {}, [&](int64_t n) { throw_probing_out_of_memory(file_of(n).entry.path); });
    for (const std::size_t i : read_again) {
        const KeptBuild::Listed& file = walk.listed(files[i]);
        if (known[i] == 0 && file.header && statuses[i].st_ino != 0) {
            scans_->keep_header(statuses[i], before, *file.header);
        }
    }
}

void TextureIndex::file_records(KeptBuild& walk, const std::vector<FoundFile>& files) {
    // The records are filed in the walk's order. A record of the build before is taken over for a file of the same
    // path and header. Every record of a build is filed here, so what a record may be is checked here.
    const auto record_for = [this](const std::string& key, const KeptBuild::Listed& file) {
        if (previous_) {
            const auto found = previous_->textures.find(key);
            if (found != previous_->textures.end() && found->second) {
                const ImageFileInfo& was = found->second->file;
                if (was.path == file.entry.path && was.width == file.header->width &&
                    was.height == file.header->height && was.is_cube == file.header->is_cube) {
                    return std::move(found->second);
                }
            }
        }
        return texture_info_from(key, file.entry.path, *file.header);
    };
    for (const FoundFile& found_file : files) {
        const KeptBuild::Listed& file = walk.listed(found_file);
        const FileEntry& entry = file.entry;
        const std::string key = kst::to_lower(entry.base_name);
        const std::string refusal = name_refusal(entry);
        if (!refusal.empty() || !file.header) {
            const std::string& failure = refusal.empty() ? file.failure : refusal;
            log_line(warnings_log, failure);
            Skipped& skipped = skipped_[key];
            skipped.reasons += (skipped.reasons.empty() ? "" : "; ") + failure;
            // A file the probe refused is still the user's: the run must not write over it.
            skipped.paths.push_back(entry.path);
            continue;
        }
        auto found = textures_.find(key);
        if (found == textures_.end()) {
            textures_.emplace(key, record_for(key, file));
            continue;
        }
        const std::string& existing_path = found->second->file.path;
        if (path_directory(existing_path) != path_directory(entry.path)) {
            log_line(warnings_log, "Texture name collision between ");
            log_line(warnings_log, existing_path);
            log_line(warnings_log, " and ");
            log_line(warnings_log, entry.path + " - check your texture roots!");
        }
        // A DDS file is taken to be the prepared form of a texture and wins over any other format. The file not
        // taken is left out as a refused one is, and is the user's all the same: the run must not write over it.
        std::vector<std::string>& left_out = skipped_[key].paths;
        if (entry.extension == "dds") {
            left_out.push_back(existing_path);
            found->second = record_for(key, file);
        } else {
            left_out.push_back(entry.path);
        }
    }
}

}  // namespace sheetcook
