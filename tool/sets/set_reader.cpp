#include "tool/sets/set_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include "core/strings.h"
#include "platform/descriptor.h"
#include "platform/directory.h"
#include "script/idstring.h"
#include "tool/index/resolved_paths.h"
#include "tool/log/log_channels.h"
#include "tool/sets/failure_text.h"
#include "tool/sets/parse_cache_check.h"
#include "tool/sets/set_checks.h"
#include "tool/text/text_util.h"
#include "utility/disk_error.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"
#include "xml/xml_include.h"
#include "xml/xml_node.h"

namespace sheetcook {

using kst::split_string;
using kst::to_lower;
using kst::Vector3;
using kst::VirtualFileSystem;
using kst::XMLDocument;
using kst::XMLNode;

namespace {

using kst::script::idstring;

// Attribute names, interned once.
struct Names {
    idstring name{"name"}, width{"width"}, height{"height"}, nr_mips{"nr_mips"}, texel_format{"texel_format"},
        autofill{"autofill"}, file_format{"file_format"}, halftexel_offsets{"halftexel_offsets"},
        pad_texels_u{"pad_texels_u"}, pad_texels_v{"pad_texels_v"}, allow_autoload{"allow_autoload"},
        mip_filter{"mip_filter"}, autopacking_template{"autopacking_template"}, min_usage{"min_usage"},
        precook_strat{"precook_strat"}, packing_order_strat{"packing_order_strat"}, insertion_strat{"insertion_strat"},
        category{"category"}, drop_mips{"drop_mips"}, autosplit{"autosplit"}, rotation{"rotation"},
        rename_to{"rename_to"}, used_by{"used_by"}, position{"position"};
    std::array<idstring, 5> removal_strat{idstring("removal_strat0"), idstring("removal_strat1"),
                                          idstring("removal_strat2"), idstring("removal_strat3"),
                                          idstring("removal_strat4")};
    std::array<idstring, TextureIndex::root_count> textures_root{
        idstring("textures_root"),  idstring("textures_root1"), idstring("textures_root2"), idstring("textures_root3"),
        idstring("textures_root4"), idstring("textures_root5"), idstring("textures_root6"), idstring("textures_root7"),
        idstring("textures_root8"), idstring("textures_root9")};
};

const Names& names() {
    static const Names table;
    return table;
}

std::string string_attribute(const XMLNode& node, idstring name) {
    std::string value;
    node.get_string_parameter(value, name);
    return value;
}

void read_int(const XMLNode& node, idstring name, int32_t& target) {
    int value = target;
    if (node.get_int_parameter(value, name)) target = value;
}

std::atomic<uint64_t> copied_bytes{0};
std::atomic<uint64_t> autofill_path_bytes{0};
std::atomic<uint64_t> positions_loads{0};
std::atomic<uint64_t> positions_bytes_bound{uint64_t(64) << 20};

// A path the system would refuse (PATH_MAX bytes or more) ends the run, rather than be copied for every element
// and set below it: a set's name is a folder below the output root, a texture root a folder to scan, an autofill
// folder one to collect.
void refuse_overlong_path(const char* what, const std::string& path) {
    if (path.size() < PATH_MAX) return;
    throw std::runtime_error(std::string(what) + " " + path.substr(0, 64) + "... of " + std::to_string(path.size()) +
                             " bytes is longer than a path can be");
}

// Puts back the index's roots that an element changed, as they were before, also when the element's subtree ends
// the run with an exception. Only the roots the element names are saved: the others are no work of the element's.
class RootRestore {
public:
    explicit RootRestore(TextureIndex& index) : index_(index) {}
    ~RootRestore() {
        for (auto& [i, root] : saved_) index_.set_root(i, root);
    }
    RootRestore(const RootRestore&) = delete;
    RootRestore& operator=(const RootRestore&) = delete;

    void set_root(std::size_t i, const std::string& path) {
        saved_.emplace_back(i, index_.root(i));
        copied_bytes += saved_.back().second.size() + path.size();
        index_.set_root(i, path);
    }

private:
    TextureIndex& index_;
    std::vector<std::pair<std::size_t, std::string>> saved_;
};

// A set's full name as the chain of the names along the path from the root, so that an element hands its name
// down without copying it; the text is made only for a set that is processed.
struct NameLink {
    const NameLink* parent = nullptr;  // null when the name before this one is empty
    std::string_view own;
    std::size_t length = 0;  // of the whole name
};

std::string name_text(const NameLink& link) {
    std::string text(link.length, '/');
    std::size_t end = link.length;
    for (const NameLink* at = &link; at; at = at->parent) {
        end -= at->own.size();
        std::copy(at->own.begin(), at->own.end(), text.begin() + std::ptrdiff_t(end));
        if (at->parent) --end;  // the "/" between two names
    }
    return text;
}

// Looks for the run's set pattern in names that grow by one element's name at a time: the state after a parent's
// name passes to its children, so that each element costs its own name and not its whole one.
class PatternMatcher {
public:
    struct State {
        std::size_t matched = 0;
        bool found = false;
    };

    explicit PatternMatcher(const std::string& pattern) : pattern_(pattern), failure_(pattern.size() + 1, 0) {
        for (std::size_t i = 1, k = 0; i < pattern_.size(); ++i) {
            while (k > 0 && pattern_[i] != pattern_[k]) k = failure_[k];
            if (pattern_[i] == pattern_[k]) ++k;
            failure_[i + 1] = k;
        }
    }

    State start() const { return State{0, pattern_.empty()}; }

    State feed(State state, std::string_view text) const {
        for (std::size_t i = 0; i < text.size() && !state.found; ++i) {
            std::size_t k = state.matched;
            while (k > 0 && text[i] != pattern_[k]) k = failure_[k];
            if (text[i] == pattern_[k]) ++k;
            state.matched = k;
            state.found = k == pattern_.size();
        }
        return state;
    }

private:
    std::string pattern_;
    std::vector<std::size_t> failure_;  // the longest proper border of each prefix
};

// The removal strategies of an element: its parent's list, shared, with the strategies it appends in links of its
// own (a template appends two at most, the attributes five, the default one).
struct StrategyLink {
    const StrategyLink* earlier = nullptr;
    RemovalStrategyKind kind = RemovalStrategyKind::BIGGEST;
};

class StrategyList {
public:
    explicit StrategyList(const StrategyLink* inherited) : last_(inherited) {}
    StrategyList(const StrategyList&) = delete;
    StrategyList& operator=(const StrategyList&) = delete;

    void push_back(RemovalStrategyKind kind) {
        links_.at(used_) = StrategyLink{last_, kind};
        last_ = &links_[used_++];
    }
    void clear() { last_ = nullptr; }
    bool empty() const { return last_ == nullptr; }
    const StrategyLink* last() const { return last_; }

    std::vector<RemovalStrategyKind> kinds() const {
        std::size_t count = 0;
        for (const StrategyLink* at = last_; at; at = at->earlier) ++count;
        std::vector<RemovalStrategyKind> result(count);
        for (const StrategyLink* at = last_; at; at = at->earlier) result[--count] = at->kind;
        return result;
    }

private:
    std::array<StrategyLink, 8> links_;
    std::size_t used_ = 0;
    const StrategyLink* last_;
};

// What an element hands down to its children: the settings, with the texts that every element below inherits
// (name, autofill, category) and the removal strategies shared rather than copied.
struct Inherited {
    // From a parent's settings, whose name is empty, or once from the reading's first record.
    Inherited(const SetDefinition& inherited, const StrategyLink* strategies)
        : settings(inherited), removal_strats(strategies) {
        settings.name.clear();
        settings.removal_strats.clear();
        settings.textures.clear();
    }
    Inherited(const Inherited&) = delete;
    Inherited& operator=(const Inherited&) = delete;

    // The set as the back ends take it, sharing the autofill folder and the category with the element that named
    // them.
    SetDefinition set() const {
        SetDefinition set = settings;
        set.name = name_text(name);
        set.removal_strats = removal_strats.kinds();
        copied_bytes += set.name.size();
        return set;
    }

    SetDefinition settings;  // name, removal strategies and textures left empty
    NameLink name;
    StrategyList removal_strats;
    PatternMatcher::State pattern;
};

// The positions files the sets of a reading will read, in the order they read them, known before the first set is
// read: a file loaded is kept for the later sets reading it, and given up after its last one.
class PositionsPlan {
public:
    static constexpr std::size_t never = SIZE_MAX;

    // A read of the positions file below `autofill` under `root`, after those added before. The file's path is made
    // once for each root and autofill attribute, however many sets read it; the plan knows files by their paths'
    // hashes, so that it holds no path: two paths of one hash share their reads, which costs a file kept no longer
    // than the other's, not a wrong file.
    void add_read(const std::string& root, const std::string& autofill) {
        auto by_root = files_by_folder_.find(root);
        if (by_root == files_by_folder_.end()) by_root = files_by_folder_.emplace(root, FilesByAutofill()).first;
        auto by_autofill = by_root->second.find(&autofill);
        if (by_autofill == by_root->second.end()) {
            const std::string positions_file = path_join(path_join(root, autofill), "lightmap_positions.xml");
            const std::string path = vfs_path_for(positions_file);
            autofill_path_bytes += positions_file.size() + path.size();
            auto file = files_.find(std::hash<std::string>()(path));
            if (file == files_.end()) {
                file = files_.emplace(std::hash<std::string>()(path), reads_.size()).first;
                reads_.emplace_back();
            }
            by_autofill = by_root->second.emplace(&autofill, file->second).first;
        }
        reads_[by_autofill->second].places.push_back(places_++);
    }

    // Takes the next read of the file of this path (as the virtual file system names it) as made; gives the place of
    // the read after it, or never when it has none.
    std::size_t read(const std::string& vfs_path) {
        const auto file = files_.find(std::hash<std::string>()(vfs_path));
        if (file == files_.end()) return never;
        Reads& reads = reads_[file->second];
        if (reads.made < reads.places.size()) ++reads.made;
        return reads.made < reads.places.size() ? reads.places[reads.made] : never;
    }

private:
    struct Reads {
        std::vector<std::size_t> places;  // in the plan, in order
        std::size_t made = 0;
    };
    // By the attribute's text, which the document holds for the whole reading.
    using FilesByAutofill = std::map<const std::string*, std::size_t>;

    std::map<std::string, FilesByAutofill, std::less<>> files_by_folder_;  // by root
    std::map<std::size_t, std::size_t> files_;                             // by the hash of their paths
    std::vector<Reads> reads_;                                             // by file
    std::size_t places_ = 0;
};

// The paths of an autofill folder below each of the index's roots, and what the sets that read it ask of the file
// system, made once per folder below a root rather than once per set, for the sets that read it while it is among
// the folders used last: sets below one element, sibling elements naming the same folder and sets whose roots
// change between them find what was asked before. What is held is bounded: a few folders, what the positions files
// read give up to a number of bytes, and the missing folders and failed positions files reported (no more than the
// lines that report them).
class AutofillFolderCache {
public:
    // The sources pass adds the folders it finds missing to `found_missing`; the set pass takes those in
    // `missing_at_start` as missing, whatever made them since.
    // The set pass keeps the positions files it loads as `plan` says the sets read them.
    explicit AutofillFolderCache(MissingFolders* found_missing = nullptr,
                                 const MissingFolders* missing_at_start = nullptr, PositionsPlan* plan = nullptr)
        : found_missing_(found_missing), missing_at_start_(missing_at_start), plan_(plan) {}

    // The folders kept; one used longest ago makes room for another (and is asked after again when read again).
    static constexpr std::size_t kept_folders = 16;

    // What one positions file gives, read once for the sets that read it (sheetcook writes no positions files).
    struct Positions {
        bool loaded = false;
        std::string reason;
        std::vector<std::pair<std::string, Vector3>> entries;  // names and positions, in document order
        // The file as the system opened it and every file it included, shared with the sets reading it.
        std::shared_ptr<const std::vector<SourcePath>> sources;
    };

    // An autofill folder below one of the index's roots: its paths, and what the file system answered of it.
    struct FolderBelowRoot {
        std::string root;
        std::string autofill;     // the folder's text as the definitions name it
        std::string folder;       // the root's text joined with the folder's, as messages name it
        std::string resolved;     // as the index compares paths
        std::string missing_key;  // when the root is a folder and this is not: see missing_folder_key
        std::string positions_file;
        std::string positions_vfs_path;  // also what decides what the file gives: its includes resolve from its folder
        bool root_is_folder = false;
        bool is_folder = false;
        bool positions_exist = false;
        bool made_since_start = false;  // missing when the run began: its files are none of the set's
        uint64_t last_use = 0;
    };
    // Shared with the sets reading them, so that a folder making room never takes away one a set still reads.
    using Folders = std::vector<std::shared_ptr<FolderBelowRoot>>;

    Folders below_roots(const std::string& autofill, const TextureIndex& index) {
        Folders result;
        for (const std::string& root : index.roots()) result.push_back(below(root, autofill));
        return result;
    }

    // The folders a set reads that are missing, when it reads no folder that is there, joined by " or ": those
    // no earlier set reported, so that each is reported once, naming the first set that reads it. Below a root that
    // is not a folder at all, the root's own warning says why.
    std::string newly_missing(const Folders& folders) {
        for (const auto& below : folders) {
            if (below->root_is_folder && below->is_folder) return std::string();
        }
        std::string missing;
        for (const auto& below : folders) {
            if (!below->root_is_folder || !reported_missing_.insert(below->missing_key).second) continue;
            missing += (missing.empty() ? "" : " or ") + below->folder;
        }
        return missing;
    }

    // The positions file below a folder, which must exist, loaded the first time a set reads it through this path and
    // kept for the later sets the plan gives, if any, while what the kept files give fits in positions_bytes_kept():
    // past it the file read again last of all makes room, be it the one just loaded, save that the last file kept
    // stays (what it holds its load made): at most the bound and one file are held. Without a plan nothing is kept.
    // The same file read through another folder is another document (its includes resolve from that folder).
    std::shared_ptr<const Positions> positions(const FolderBelowRoot& below) {
        const std::size_t next_read = plan_ ? plan_->read(below.positions_vfs_path) : PositionsPlan::never;
        auto kept = kept_positions_.find(below.positions_vfs_path);
        if (kept != kept_positions_.end()) {
            by_next_read_.erase({kept->second.next_read, &kept->first});
        } else {
            auto made = std::make_shared<Positions>();
            load_positions(*made, below);
            ++positions_loads;
            const uint64_t bytes = held_bytes(*made, below.positions_vfs_path);
            kept = kept_positions_.emplace(below.positions_vfs_path, KeptPositions{std::move(made), bytes, 0}).first;
            positions_bytes_held_ += bytes;
        }
        const std::shared_ptr<const Positions> positions = kept->second.positions;
        kept->second.next_read = next_read;
        by_next_read_.emplace(next_read, &kept->first);
        const uint64_t bound = positions_bytes_bound.load();
        while (!by_next_read_.empty()) {
            const auto furthest = std::prev(by_next_read_.end());
            if (furthest->first != PositionsPlan::never &&
                (positions_bytes_held_ <= bound || by_next_read_.size() == 1))
                break;
            const auto given_up = kept_positions_.find(*furthest->second);
            by_next_read_.erase(furthest);
            positions_bytes_held_ -= given_up->second.bytes;
            kept_positions_.erase(given_up);
        }
        return positions;
    }

    // For the sources pass, which writes nothing, so that the sets below one folder read the same files: whether the
    // positions file below the folder was named before, as the folder names it, and whether what it reads was, by
    // the path it is read through.
    bool newly_named(const FolderBelowRoot& below) { return named_positions_.insert(below.positions_file).second; }
    bool newly_read(const FolderBelowRoot& below) { return read_positions_.insert(below.positions_vfs_path).second; }

    // Whether no earlier set reported that the positions file read through this path does not load.
    bool newly_failed(const FolderBelowRoot& below) {
        return reported_failures_.insert(below.positions_vfs_path).second;
    }

private:
    // The folder below the root, kept or made (and kept, in place of the one used longest ago).
    std::shared_ptr<FolderBelowRoot> below(const std::string& root, const std::string& autofill) {
        for (const auto& kept : kept_) {
            if (kept->root == root && kept->autofill == autofill) {
                kept->last_use = ++uses_;
                return kept;
            }
        }
        std::shared_ptr<FolderBelowRoot> made = made_folder_below_root(root, autofill);
        made->last_use = ++uses_;
        if (kept_.size() < kept_folders) {
            kept_.push_back(made);
        } else {
            *std::min_element(kept_.begin(), kept_.end(),
                              [](const auto& a, const auto& b) { return a->last_use < b->last_use; }) = made;
        }
        return made;
    }

    // The folder's paths, and what the file system answers of it and of its positions file.
    std::shared_ptr<FolderBelowRoot> made_folder_below_root(const std::string& root, const std::string& autofill) {
        auto made = std::make_shared<FolderBelowRoot>();
        FolderBelowRoot& below = *made;
        below.root = root;
        below.autofill = autofill;
        below.folder = path_join(root, autofill);
        below.resolved = resolved_path(below.folder);
        below.positions_file = path_join(below.folder, "lightmap_positions.xml");
        below.positions_vfs_path = vfs_path_for(below.positions_file);
        below.positions_exist = positions_file_exists(below);
        autofill_path_bytes +=
            below.folder.size() + below.resolved.size() + below.positions_file.size() + below.positions_vfs_path.size();
        below.root_is_folder = is_folder(root);
        below.is_folder = below.root_is_folder && is_folder(below.resolved);
        if (below.is_folder && missing_at_start_ && missing_at_start_->count(below.resolved) != 0) {
            below.is_folder = false;
            below.made_since_start = true;
        }
        // Kept also when the root is missing too: an earlier set's output may make both by the set's turn.
        if (!below.is_folder && found_missing_) found_missing_->insert(below.resolved);
        if (below.root_is_folder && !below.is_folder) below.missing_key = missing_folder_key(below.resolved);
        return made;
    }

    // A missing folder known by the nearest folder above it that is there: one folder however it is spelt.
    static std::string missing_folder_key(const std::string& resolved) {
        const std::string key = nearest_folder_key(resolved);
        return key.empty() ? resolved : key;
    }

    // Whether the positions file is there, as the virtual file system finds it (in any case). Where it cannot tell (a
    // folder on the way that it may search but not list, to match a name's case), the name as spelt decides when the
    // system answers for it; else the reading ends, naming the file as the user knows it, with the system's reason.
    static bool positions_file_exists(const FolderBelowRoot& below) {
        try {
            return VirtualFileSystem::instance()->exists(below.positions_vfs_path);
        } catch (const kst::DiskError&) {
        }
        struct stat status {};
        if (::stat(below.positions_file.c_str(), &status) == 0) return true;
        const int error = errno;
        if (error != ENOENT)
            throw std::runtime_error("Cannot tell whether positions file " + below.positions_file +
                                     " exists: " + std::strerror(error));
        // Not there as spelt; its folder, listed, tells whether it is there in another case.
        if (DIR* listing = ::opendir(below.folder.c_str())) {
            bool found = false;
            while (const dirent* entry = ::readdir(listing)) {
                if (::strcasecmp(entry->d_name, "lightmap_positions.xml") == 0) found = true;
            }
            ::closedir(listing);
            return found;
        }
        // The folder is not there as spelt either: where the look-up in any case was refused.
        std::string reason = refusal_on_the_way(below.positions_file);
        if (reason.empty()) reason = refusal_on_the_way(os_path_of(below.positions_vfs_path));
        if (reason.empty()) reason = "it could not be looked up in any case";
        throw std::runtime_error("Cannot tell whether positions file " + below.positions_file + " exists: " + reason);
    }

    static bool is_folder(const std::string& path) {
        return kst::platform::stat_path(path).kind == kst::platform::EntryKind::directory;
    }

    static void load_positions(Positions& positions, const FolderBelowRoot& below);

    // What keeping a loaded file costs: its texts, their records, and its path twice (list and map).
    static uint64_t held_bytes(const Positions& positions, const std::string& path) {
        uint64_t bytes = sizeof(Positions) + positions.reason.size() + 2 * (path.size() + sizeof(std::string));
        for (const auto& [name, position] : positions.entries) bytes += sizeof(position) + sizeof(name) + name.size();
        for (const SourcePath& source : *positions.sources) {
            bytes += sizeof(source) + source.path.size() + source.from_links.size() / 8;
        }
        return bytes;
    }

    struct KeptPositions {
        std::shared_ptr<const Positions> positions;
        uint64_t bytes = 0;
        std::size_t next_read = 0;  // its place in the plan
    };

    MissingFolders* found_missing_;
    const MissingFolders* missing_at_start_;
    std::vector<std::shared_ptr<FolderBelowRoot>> kept_;
    uint64_t uses_ = 0;
    PositionsPlan* plan_;
    std::map<std::string, KeptPositions> kept_positions_;                // by the path they are read through
    std::set<std::pair<std::size_t, const std::string*>> by_next_read_;  // the keys of kept_positions_
    uint64_t positions_bytes_held_ = 0;
    std::set<std::string> reported_missing_;   // by missing_folder_key
    std::set<std::string> reported_failures_;  // positions files, by the path they are read through
    std::set<std::string> named_positions_;    // by the sources pass
    std::set<std::string> read_positions_;     // by the sources pass
};

// What every element of one reading shares.
struct Reading {
    TextureIndex& index;
    const std::string& output_root;
    const RunOptions& options;
    const SetBackends& backends;
    PatternMatcher matcher;
    AutofillFolderCache& autofill_folders;
};

void apply_template(SetDefinition& set, StrategyList& removal_strats, const std::string& name) {
    if (name == "lightmaps") {
        set.precook_strat = PrecookStrategy::NO_PRECOOKING;
        set.packing_order_strat = PackingOrder::DESC_UDIM_ASC_VDIM;
        set.insertion_strat = InsertionStrategy::SMALL_STEP;
        removal_strats.push_back(RemovalStrategyKind::FURTHEST);
        set.min_usage = 0.0f;
        set.allow_alternative_insertion = false;
    } else if (name == "mission_specific") {
        set.precook_strat = PrecookStrategy::MAJOR_UDIM;
        set.packing_order_strat = PackingOrder::BY_PRECOOK;
        set.insertion_strat = InsertionStrategy::PIXEL_STEP;
        removal_strats.push_back(RemovalStrategyKind::TILING);
        removal_strats.push_back(RemovalStrategyKind::SMALLEST_FROM_SMALLEST_GROUP);
        set.min_usage = 0.75f;
    } else if (name == "silhouettes") {
        set.precook_strat = PrecookStrategy::MAJOR_UDIM;
        set.packing_order_strat = PackingOrder::BY_PRECOOK;
        set.insertion_strat = InsertionStrategy::PIXEL_STEP;
        removal_strats.push_back(RemovalStrategyKind::BIGGEST);
        set.min_usage = 0.75f;
    }
}

// An attribute that is present, also when empty, replaces the text: made once here and shared by every record
// below the element.
void read_shared_text(const XMLNode& node, idstring name, SharedText& target) {
    const std::string* value = node.find_parameter(name, nullptr);
    if (!value) return;
    copied_bytes += value->size();
    target = SharedText(*value);
}

// The texel offset a halftexel_offsets value names: a set may name two and three texels as well, a texture only
// the offsets up to one texel. Any other value, and none, keeps the offset it had.
void read_texel_offset(const XMLNode& node, bool larger_offsets, float& offset) {
    static const std::pair<std::string_view, float> named[] = {{"false", 0.0f},
                                                               {"true", 0.5f},
                                                               {"onetexel_offsets", 1.0f},
                                                               {"twotexel_offsets", 2.0f},
                                                               {"threetexel_offsets", 3.0f}};
    const std::string value = string_attribute(node, names().halftexel_offsets);
    for (std::size_t i = 0; i < (larger_offsets ? std::size(named) : 3); ++i) {
        if (value == named[i].first) {
            offset = named[i].second;
            return;
        }
    }
}

// A setting named by a word: an attribute that is present and not empty replaces it, through `from_name`.
template <typename T>
void read_named(const XMLNode& node, idstring name, T& target, T (*from_name)(const std::string&)) {
    const std::string value = string_attribute(node, name);
    if (!value.empty()) target = from_name(value);
}

// The element's name after its parent's (`name`), and the pattern's state after both (`pattern`).
void name_after(const XMLNode& node, const NameLink& parent_name, PatternMatcher::State parent_pattern,
                const PatternMatcher& matcher, NameLink& name, PatternMatcher::State& pattern) {
    static const std::string no_text;
    const std::string& own_name = *node.find_parameter(names().name, &no_text);
    const bool after_parent = parent_name.length != 0;
    name = NameLink{after_parent ? &parent_name : nullptr, own_name,
                    after_parent ? parent_name.length + 1 + own_name.size() : own_name.size()};
    pattern = matcher.feed(after_parent ? matcher.feed(parent_pattern, "/") : parent_pattern, own_name);
}

void read_name(const XMLNode& node, const Inherited& parent, Inherited& element, const PatternMatcher& matcher) {
    name_after(node, parent.name, parent.pattern, matcher, element.name, element.pattern);
}

// The removal strategies the element names, after those of the template it names (`template_name`), if any.
void read_removal_strategies(const XMLNode& node, const std::string& template_name, StrategyList& removal_strats) {
    bool emptied = false;
    for (idstring attribute : names().removal_strat) {
        const std::string value = string_attribute(node, attribute);
        if (value.empty()) continue;
        // Strategies named beside a template replace the template's and the inherited ones.
        if (!template_name.empty() && !emptied) {
            removal_strats.clear();
            emptied = true;
        }
        removal_strats.push_back(removal_strategy_from_name(value));
    }
    if (removal_strats.empty()) removal_strats.push_back(RemovalStrategyKind::BIGGEST);
}

void read_attributes(const XMLNode& node, const Inherited& parent, Inherited& element, const PatternMatcher& matcher) {
    const Names& n = names();
    read_name(node, parent, element, matcher);
    SetDefinition& set = element.settings;
    read_int(node, n.width, set.width);
    read_int(node, n.height, set.height);
    read_int(node, n.nr_mips, set.nr_mips);
    read_named(node, n.texel_format, set.texel_format, atlas_format_from_name);
    read_shared_text(node, n.autofill, set.autofill);
    refuse_overlong_path("Autofill folder", set.autofill);
    read_named(node, n.file_format, set.file_format, file_format_from_name);
    read_texel_offset(node, true, set.texel_offset);
    read_int(node, n.pad_texels_u, set.pad_texels_u);
    read_int(node, n.pad_texels_v, set.pad_texels_v);
    node.get_bool_parameter(set.allow_autoload, n.allow_autoload);
    read_named(node, n.mip_filter, set.mip_filter, mip_filter_from_name);
    const std::string template_name = string_attribute(node, n.autopacking_template);
    apply_template(set, element.removal_strats, template_name);
    node.get_float_parameter(set.min_usage, n.min_usage);
    read_named(node, n.precook_strat, set.precook_strat, precook_strategy_from_name);
    read_named(node, n.packing_order_strat, set.packing_order_strat, packing_order_from_name);
    read_named(node, n.insertion_strat, set.insertion_strat, insertion_strategy_from_name);
    read_removal_strategies(node, template_name, element.removal_strats);
}

void read_texture_roots(const XMLNode& node, TextureIndex& index, RootRestore& restore) {
    const Names& n = names();
    for (size_t i = 0; i < TextureIndex::root_count; ++i) {
        const std::string value = string_attribute(node, n.textures_root[i]);
        if (value.empty()) continue;
        const std::string& base = index.root(i).empty() ? index.base_root() : index.root(i);
        const std::string root = path_join(base, value);
        refuse_overlong_path("Texture root", root);
        restore.set_root(i, root);
    }
}

// Settings that would shift out of range or make an empty mip chain end the run before the set is collected.
// (Set names and output names that would leave the output root are refused where the outputs are written.)
int32_t dropped(int32_t size, int32_t drop_mips) {
    const int32_t halved = size >> drop_mips;  // an arithmetic shift keeps -1 at -1, which is raised to 1
    return halved < 1 ? 1 : halved;
}

// A reference to a texture of the set with the set's pads, texel offset, mip filter and category (shared by every
// texture of the set).
TextureRef set_texture_ref(const SetDefinition& set, TextureInfo* info) {
    TextureRef ref;
    ref.pad_texels_u = set.pad_texels_u;
    ref.pad_texels_v = set.pad_texels_v;
    ref.texel_offset = set.texel_offset;
    ref.mip_filter = set.mip_filter;
    ref.category = set.category;
    ref.info = info;
    return ref;
}

// Halves the forced size, or the image's own size when none is forced, drop_mips times.
void apply_drop_mips(TextureRef& ref, int32_t drop_mips) {
    if (drop_mips == 0) return;
    const bool forced = ref.forced_width >= 0;
    const int32_t w = forced ? ref.forced_width : ref.info->file.width;
    const int32_t h = forced ? ref.forced_height : ref.info->file.height;
    ref.forced_width = dropped(w, drop_mips);
    ref.forced_height = dropped(h, drop_mips);
}

// A texture child's own settings over the set's; its name, lower-cased, in `name`. An illegal rotation ends the run.
TextureRef read_texture_ref(const XMLNode& child, const SetDefinition& set, std::string& name) {
    const Names& n = names();
    TextureRef ref = set_texture_ref(set, nullptr);
    name = to_lower(string_attribute(child, n.name));
    read_int(child, n.width, ref.forced_width);
    read_int(child, n.height, ref.forced_height);
    read_int(child, n.pad_texels_u, ref.pad_texels_u);
    read_int(child, n.pad_texels_v, ref.pad_texels_v);
    read_int(child, n.rotation, ref.rotation);
    std::string own_category;
    if (child.get_string_parameter(own_category, n.category) && !own_category.empty()) {
        copied_bytes += own_category.size();
        ref.category = std::move(own_category);
    }
    child.get_string_parameter(ref.rename_to, n.rename_to);
    read_texel_offset(child, false, ref.texel_offset);
    const std::string filter = string_attribute(child, n.mip_filter);
    ref.mip_filter = filter.empty() ? set.mip_filter : mip_filter_from_name(filter);
    if (ref.rotation != 0 && ref.rotation != 90 && ref.rotation != 180 && ref.rotation != 270) {
        throw std::runtime_error(name + " - only 0, 90, 180 or 270 are legal rotation values");
    }
    return ref;
}

// Ends the run for a texture the index does not hold. A mistyped root or a file the scan left out are the likeliest
// causes; the warnings that say so would be lost with the run, so the message says them.
[[noreturn]] void refuse_unknown_texture(const std::string& name, const SetDefinition& set, const TextureIndex& index) {
    std::string missing;
    const std::string skipped = index.skip_reason(name);
    if (!skipped.empty()) missing += " (skipped at indexing: " + skipped + ")";
    for (const std::string& root : index.missing_roots()) missing += " (texture root " + root + " is not a folder)";
    for (const std::string& refusal : index.refused_folders()) missing += " (" + refusal + ")";
    throw std::runtime_error("Did not find texture " + name + " referenced in set " + set.name +
                             ", operation aborted." + missing);
}

void collect_children(const XMLNode& node, SetDefinition& set, TextureIndex& index) {
    const Names& n = names();
    if (!index.built()) index.build();
    const TextureIndex::TextureMap& map = index.textures();
    for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) {
        const XMLNode& child = **it;
        std::string name;
        TextureRef ref = read_texture_ref(child, set, name);
        auto found = map.find(name);
        if (found == map.end()) refuse_unknown_texture(name, set, index);
        ref.info = found->second.get();
        apply_drop_mips(ref, set.drop_mips);
        set.textures.push_back(ref);
        std::string groups;
        if (child.get_string_parameter(groups, n.used_by)) {
            std::vector<std::string> pieces;
            split_string(pieces, groups, " ");
            for (const std::string& piece : pieces) index.add_group(*ref.info, parse_group_number(piece));
        }
    }
}

// The file a path will reach: every link on it followed as far as it leads (a link's text read from the link's
// folder, and again for a link it leads to), the names below the first one that is not there kept as they are. One
// name is handed to the system at a time from the folder before it, so the walk costs the path and the links' texts.
// Which of its names came from links' texts travels with it, and so does the system's reason when it would not tell
// whether a name on the way is there (for another reason than its absence): the path past that name is a guess.
SourcePath followed_path(const std::string& path) {
    constexpr int most_links = 40;  // as the system follows before it gives up (ELOOP)
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    std::deque<std::pair<std::string, bool>> names;  // each with whether a link's text gave it
    auto put_back = [&names](const std::string& text, bool from_link) {
        std::vector<std::pair<std::string, bool>> parts;
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t end = std::min(text.find('/', from), text.size());
            if (end > from) parts.emplace_back(text.substr(from, end - from), from_link);
            from = end + 1;
        }
        names.insert(names.begin(), parts.begin(), parts.end());
    };
    put_back(path, false);
    const bool absolute = !path.empty() && path.front() == '/';
    // The path as it was handed over, where the walk could not even begin.
    const auto not_followed = [&path](int error) {
        SourcePath unknown(path);
        unknown.refused_error = error;
        return unknown;
    };
    kst::platform::note_query(1);
    kst::platform::Descriptor at(::open(absolute ? "/" : ".", flags));
    if (!at.is_open()) return not_followed(errno);
    std::vector<std::string> walked;  // the folders entered, from the first
    std::vector<std::string> rest;    // the names below the first that is not a folder there
    std::vector<bool> from_links;     // for each name of walked and rest, whether a link's text gave it
    int refused_error = 0;
    // Only a name's absence lets the walk go on by the text; any other refusal leaves where the path leads unknown.
    const auto not_there = [&refused_error](int error) {
        if (error != ENOENT && error != ENOTDIR && refused_error == 0) refused_error = error;
    };
    int links = 0;
    while (!names.empty()) {
        std::string name = std::move(names.front().first);
        const bool from_link = names.front().second;
        names.pop_front();
        if (name == ".") continue;
        // Below a name that is not there, a ".." goes back up by the text; back at a folder that is there, the walk
        // goes on.
        if (!rest.empty()) {
            if (name == "..") {
                rest.pop_back();
                from_links.pop_back();
            } else {
                rest.push_back(std::move(name));
                from_links.push_back(from_link);
            }
            continue;
        }
        kst::platform::note_query(name.size());
        struct stat status {};
        // A name longer than a folder entry may be is not there, as the engine's look-up finds it.
        const bool cannot_exist = kst::platform::name_cannot_exist(name);
        const bool told =
            name == ".." || (!cannot_exist && ::fstatat(at.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0);
        if (!told && !cannot_exist) not_there(errno);
        if (told && name != ".." && S_ISLNK(status.st_mode) && links < most_links) {
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(at.get(), name.c_str(), target.data(), target.size());
            if (length <= 0) not_there(length < 0 ? errno : EINVAL);
            if (length > 0) {
                ++links;
                target.resize(std::size_t(length));
                if (target.front() == '/') {
                    kst::platform::Descriptor top(::open("/", flags));
                    if (!top.is_open()) return not_followed(errno);
                    at = std::move(top);
                    walked.clear();
                    from_links.clear();
                }
                put_back(target, true);
                continue;
            }
        }
        kst::platform::Descriptor next(::openat(at.get(), name.c_str(), flags));
        if (!next.is_open()) {
            if (told) not_there(errno);
            rest.push_back(std::move(name));
            from_links.push_back(from_link);
            continue;
        }
        at = std::move(next);
        if (name != "..") {
            walked.push_back(std::move(name));
            from_links.push_back(from_link);
        } else if (!walked.empty() && walked.back() != "..") {
            walked.pop_back();
            from_links.pop_back();
        } else if (!absolute) {
            walked.push_back(std::move(name));
            from_links.push_back(from_link);
        }
    }
    std::string followed = absolute ? "" : ".";
    for (const std::string& name : walked) followed.append("/").append(name);
    for (const std::string& name : rest) followed.append("/").append(name);
    if (followed.empty()) followed = "/";
    SourcePath source(std::move(followed));
    source.from_links = std::move(from_links);
    source.refused_error = refused_error;
    return source;
}

// The includes a document skipped (those not there), as the file system's names of them are spelt, each with its
// names in the case its document wrote them: a file still to be made will have the names it was given.
std::map<std::string, std::string> spelt_as_written(const XMLDocument& document) {
    std::map<std::string, std::string> spelt;
    for (const XMLDocument::SkippedInclude& skipped : document.skipped_includes()) {
        XMLDocument from;
        from.set_path(skipped.document);
        std::string included = kst::resolve_relative_path(from, skipped.href);
        included.erase(std::min(included.find('#'), included.size()));
        // The href's own names, past its leading ".." steps, in its case: the end of the included path.
        std::string href = skipped.href.substr(0, std::min(skipped.href.find('#'), skipped.href.size()));
        std::size_t from_index = 0;
        while (href.compare(from_index, 2, "..") == 0) from_index = std::min(from_index + 3, href.size());
        std::string names;
        for (std::size_t i = from_index; i < href.size(); ++i) {
            const char c = href[i] == '/' ? '\\' : href[i];
            if (c == '\\' && (names.empty() || names.back() == '\\')) continue;
            names.push_back(c);
        }
        if (!names.empty() && names.back() == '\\') names.pop_back();
        if (names.size() > included.size() || to_lower(names) != included.substr(included.size() - names.size()))
            continue;
        spelt.emplace(included, included.substr(0, included.size() - names.size()) + names);
    }
    return spelt;
}

// Loads a positions file that exists, once for every set that reads it: its entries, or the reason it could not be
// read whole, and the files the load read (the file its name reaches, in whatever case, and every file it included).
void AutofillFolderCache::load_positions(Positions& positions, const FolderBelowRoot& below) {
    VirtualFileSystem& vfs = *VirtualFileSystem::instance();
    const std::string& vfs_path = below.positions_vfs_path;
    XMLDocument document;
    std::string refused;
    try {
        if (!vfs.is_dir(vfs_path)) {
            pass_over_unusable_parse_cache(document, vfs_path, below.positions_file);
            positions.loaded = document.load(vfs_path);
        }
        // A folder, or a file that gave no tree without an error, is warned about with what it is.
        if (!positions.loaded) positions.reason = kst::unloaded_reason(vfs, vfs_path, document);
    } catch (const std::bad_alloc&) {
        throw;  // memory out ends the run, never the sets' positions
    } catch (const std::exception& error) {
        positions.reason = describe_failure(error, below.positions_file);
        positions.loaded = false;
        // A file the system would not look up or open (an include, say, with no descriptor left) is no file that is
        // not there: a later load may read it.
        if (const auto* disk = dynamic_cast<const kst::DiskError*>(&error)) refused = os_path_of(disk->path());
    }
    auto sources = std::make_shared<std::vector<SourcePath>>();
    positions.sources = sources;
    std::string opened = os_path_of(vfs_path);
    if (!opened.empty()) sources->push_back(std::move(opened));
    if (!refused.empty()) sources->push_back(std::move(refused));
    const std::map<std::string, std::string> spelt = spelt_as_written(document);
    for (const std::string& included : document.included_files()) {
        const auto found = spelt.find(included);
        SourcePath os_path = included_system_path(vfs, included, found == spelt.end() ? "" : found->second);
        if (!os_path.path.empty()) sources->push_back(std::move(os_path));
    }
    if (!positions.loaded) return;
    const Names& n = names();
    for (auto it = document.begin(XMLNode::ELEMENT); it != document.end(); ++it) {
        const XMLNode& entry = **it;
        Vector3 position{0.0f, 0.0f, 0.0f};
        entry.get_vector3_parameter(position, n.position);
        positions.entries.emplace_back(string_attribute(entry, n.name), position);
    }
}

void read_positions(SetDefinition& set, TextureIndex& index, const AutofillFolderCache::Folders& folders,
                    AutofillFolderCache& autofill_folders) {
    for (const auto& below : folders) {
        if (!below->positions_exist) continue;
        log_line(debug_log, "Encountered positions map for autofilled set " + set.name);
        set.has_positions = true;
        const std::shared_ptr<const AutofillFolderCache::Positions> held = autofill_folders.positions(*below);
        const AutofillFolderCache::Positions& positions = *held;
        // Shared, not copied: every set reading the file costs the run what it adds, not the file's includes.
        set.positions_files.push_back(
            PositionsFileRead{std::shared_ptr<const std::string>(below, &below->positions_file), positions.sources});
        // Positions only steer which texture moves on to the next atlas: a file that cannot be read, is cut off
        // or is not well-formed costs a warning, once, and the positions it did not give stay at zero.
        if (!positions.loaded) {
            if (autofill_folders.newly_failed(*below)) {
                log_line(warnings_log, "Failure loading positions file " + below->positions_file +
                                           (positions.reason.empty() ? "" : ": " + positions.reason));
            }
            continue;
        }
        // Set again for every set: the index may have been built anew since, and a later file may have set others.
        const TextureIndex::TextureMap& map = index.textures();
        for (const auto& [name, position] : positions.entries) {
            auto found = map.find(name);
            if (found != map.end()) index.set_position(*found->second, position);
        }
    }
}

// The indexed textures below the autofill folder of every root, in the order of their names.
std::vector<TextureInfo*> autofilled_textures(const AutofillFolderCache::Folders& folders, TextureIndex& index) {
    // Compared as resolved texts, so that every spelling of one folder collects the same textures.
    std::vector<TextureInfo*> found;
    for (const auto& below : folders) {
        if (!below->made_since_start) index.add_textures_below(below->resolved, found);
    }
    // A texture below the folders of two roots is taken once.
    std::sort(found.begin(), found.end(), [](const TextureInfo* a, const TextureInfo* b) { return a->name < b->name; });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void collect_autofill(SetDefinition& set, TextureIndex& index, AutofillFolderCache& autofill_folders) {
    const AutofillFolderCache::Folders folders = autofill_folders.below_roots(set.autofill, index);
    // A mistyped folder would otherwise build an empty set and pass as success; named by the first set reading it.
    const std::string missing = autofill_folders.newly_missing(folders);
    if (!missing.empty())
        log_line(errors_log, "Autofill folder " + missing + " of set " + set.name + " does not exist");
    for (TextureInfo* info : autofilled_textures(folders, index)) {
        TextureRef ref = set_texture_ref(set, info);
        apply_drop_mips(ref, set.drop_mips);
        set.textures.push_back(ref);
    }
    read_positions(set, index, folders, autofill_folders);
    log_line(debug_log, "Encountered autofilled set with autofill root " + set.autofill.str() + ", found " +
                            int_to_text(int32_t(set.textures.size())) + " textures");
}

void read_element(const Inherited& parent, const XMLNode& node, const Reading& reading) {
    Inherited element(parent.settings, parent.removal_strats.last());
    read_attributes(node, parent, element, reading.matcher);
    RootRestore restore(reading.index);
    read_texture_roots(node, reading.index, restore);
    const Names& n = names();
    read_shared_text(node, n.category, element.settings.category);
    read_int(node, n.drop_mips, element.settings.drop_mips);
    node.get_bool_parameter(element.settings.autosplit, n.autosplit);

    const std::string& name = node.name();
    const bool is_atlas = name == "atlas";
    const bool is_set = is_set_element(name);
    if (!is_set || !element.pattern.found) {
        for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) read_element(element, **it, reading);
        return;
    }
    SetDefinition set = element.set();
    refuse_overlong_path("Set name", set.name);
    check_set_settings(set);
    TextureIndex& index = reading.index;
    if (!set.autofill.empty()) {
        collect_autofill(set, index, reading.autofill_folders);
    } else {
        collect_children(node, set, index);
    }
    const SetBackends& backends = reading.backends;
    if (!is_atlas) {
        backends.bake_texture_set(set, reading.output_root, reading.options);
    } else if (!set.autofill.empty() || set.autosplit) {
        backends.pack_split_atlases(set, reading.output_root, reading.options);
    } else {
        backends.pack_single_atlas(set, reading.output_root, reading.options);
    }
}

// The files a set reading the texture of this name reads, and those the index left out at the name (refused by the
// probe, or taken over by another file of the name): they are the user's all the same.
void add_sources_of_name(const std::string& name, TextureIndex& index,
                         const std::function<void(const SourcePath&)>& add_source) {
    const TextureIndex::TextureMap& map = index.textures();
    const auto found = map.find(name);
    if (found != map.end()) add_source(found->second->file.path);
    for (const std::string& path : index.skipped_files(name)) add_source(path);
}

// The walk of read_set_node as every set would be read were each one processed, reporting the texture files.
void read_sources_below(const XMLNode& node, const std::string& parent_autofill, TextureIndex& index,
                        AutofillFolderCache& autofill_folders,
                        const std::function<void(const SourcePath&)>& add_source) {
    const Names& n = names();
    // Handed down by reference, as set names are, so that no element copies its parent's folder.
    const std::string& autofill = *node.find_parameter(n.autofill, &parent_autofill);
    refuse_overlong_path("Autofill folder", autofill);
    RootRestore restore(index);
    read_texture_roots(node, index, restore);
    const std::string& element = node.name();
    if (is_set_element(element)) {
        if (!autofill.empty()) {
            const AutofillFolderCache::Folders folders = autofill_folders.below_roots(autofill, index);
            for (const TextureInfo* info : autofilled_textures(folders, index)) {
                add_sources_of_name(info->name, index, add_source);
            }
            // Its positions file below each root, whether or not the file is there yet, with what its load read;
            // once for the sets that share the folder.
            for (const auto& below : folders) {
                if (!autofill_folders.newly_named(*below)) continue;
                add_source(below->positions_file);
                if (!below->positions_exist) {
                    // Not there yet: also the file it will be, should a link on its path lead elsewhere.
                    const SourcePath followed = followed_path(below->positions_file);
                    if (followed.path != below->positions_file) add_source(followed);
                    continue;
                }
                if (!autofill_folders.newly_read(*below)) continue;
                const std::shared_ptr<const AutofillFolderCache::Positions> positions =
                    autofill_folders.positions(*below);
                for (const SourcePath& path : *positions->sources) add_source(path);
            }
        } else {
            for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) {
                add_sources_of_name(to_lower(string_attribute(**it, n.name)), index, add_source);
            }
        }
    }
    // A set that the pattern passes over has its children read as elements, and sets may stand among them.
    for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) {
        read_sources_below(**it, autofill, index, autofill_folders, add_source);
    }
}

// The texture roots of read_set_node's walk, in the index's order.
using Roots = std::array<std::string, TextureIndex::root_count>;

// Adds to `plan` the positions files that read_element's walk from this element will read, in the order it reads
// them: the same names, pattern, autofill folders and texture roots, the sets' other settings left alone. Gives false
// where that walk ends the run, on a path longer than a path can be, and the plan ends there too.
bool plan_positions(const XMLNode& node, const NameLink& parent_name, PatternMatcher::State parent_pattern,
                    const std::string& parent_autofill, Roots& roots, const std::string& base_root,
                    const PatternMatcher& matcher, PositionsPlan& plan) {
    const Names& n = names();
    NameLink name;
    PatternMatcher::State pattern;
    name_after(node, parent_name, parent_pattern, matcher, name, pattern);
    const std::string& autofill = *node.find_parameter(n.autofill, &parent_autofill);
    if (autofill.size() >= PATH_MAX) return false;
    std::vector<std::pair<std::size_t, std::string>> saved;  // the roots the element names, as they were
    bool goes_on = true;
    for (std::size_t i = 0; i < roots.size() && goes_on; ++i) {
        const std::string value = string_attribute(node, n.textures_root[i]);
        if (value.empty()) continue;
        std::string root = path_join(roots[i].empty() ? base_root : roots[i], value);
        goes_on = root.size() < PATH_MAX;
        copied_bytes += roots[i].size() + root.size();
        saved.emplace_back(i, std::move(roots[i]));
        roots[i] = std::move(root);
    }
    const std::string& element = node.name();
    if (!goes_on) {
    } else if (is_set_element(element) && pattern.found) {
        // As TextureIndex::roots() gives them: each text once, in root order.
        for (std::size_t i = 0; i < roots.size() && !autofill.empty(); ++i) {
            if (roots[i].empty() || std::find(roots.begin(), roots.begin() + i, roots[i]) != roots.begin() + i)
                continue;
            plan.add_read(roots[i], autofill);
        }
    } else {
        for (auto it = node.begin(XMLNode::ELEMENT); it != node.end() && goes_on; ++it)
            goes_on = plan_positions(**it, name, pattern, autofill, roots, base_root, matcher, plan);
    }
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) roots[it->first] = std::move(it->second);
    return goes_on;
}

}  // namespace

void read_sources_of_every_set(const XMLNode& node, TextureIndex& index,
                               const std::function<void(const SourcePath&)>& add_source,
                               MissingFolders* missing_folders) {
    AutofillFolderCache autofill_folders(missing_folders);
    read_sources_below(node, std::string(), index, autofill_folders, add_source);
}

int32_t parse_group_number(const std::string& piece) {
    const char* text = piece.c_str();
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return -1;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

SourcePath included_system_path(VirtualFileSystem& vfs, const std::string& included, const std::string& spelt) {
    // A folder on the way refused the look-up: the file the text names, which the load's warning names too, with
    // the refusal's reason, since where the path leads is then unknown.
    const auto refused = [&included](const kst::DiskError& refusal) {
        SourcePath source = followed_path(os_path_of(included));
        if (source.refused_error == 0)
            source.refused_error = refusal.system_error() != 0 ? refusal.system_error() : EIO;
        return source;
    };
    try {
        if (vfs.exists(included)) return vfs.system_path(included);
    } catch (const kst::DiskError& refusal) {
        return refused(refusal);
    }
    // Not there (yet): the nearest folder above it that is there, as the file system names it, with the names below
    // it as the document spelt them, and the links on the way followed: the file it will be. Every folder above one
    // that is there is there too, so the nearest is found by halving the separators.
    const std::string& names = spelt.size() == included.size() ? spelt : included;
    std::vector<std::size_t> separators;
    for (std::size_t i = 0; i < included.size(); ++i) {
        if (included[i] == '\\' || included[i] == '/') separators.push_back(i);
    }
    std::size_t low = 0;                   // separators[0, low) end folders that are there
    std::size_t high = separators.size();  // separators[high, ..) end folders that are not
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        bool folder = false;
        try {
            folder = vfs.is_dir(included.substr(0, separators[middle]));
        } catch (const kst::DiskError& refusal) {
            return refused(refusal);
        }
        if (folder) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0) return included;
    const std::size_t end = separators[low - 1];
    std::string path = vfs.system_path(included.substr(0, end));
    if (path.empty()) return included;
    if (path.back() != '/') path.push_back('/');
    for (std::size_t i = end + 1; i < names.size(); ++i) path.push_back(names[i] == '\\' ? '/' : names[i]);
    return followed_path(path);
}

std::string vfs_path_for(const std::string& os_path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(os_path, error);
    if (error) return os_path;
    return absolute.lexically_normal().generic_string();
}

uint64_t set_reading_copied_bytes() { return copied_bytes.load(); }

uint64_t autofill_path_bytes_made() { return autofill_path_bytes.load(); }

uint64_t positions_files_loaded() { return positions_loads.load(); }

uint64_t set_positions_bytes_kept(uint64_t bytes) { return positions_bytes_bound.exchange(bytes); }

bool is_set_element(const std::string& name) { return name == "atlas" || name == "texture_set"; }

void read_set_node(const SetDefinition& parent, const XMLNode& node, TextureIndex& index,
                   const std::string& output_root, const RunOptions& options, const SetBackends& backends,
                   const MissingFolders* missing_at_start) {
    std::vector<StrategyLink> parent_strategies(parent.removal_strats.size());
    for (std::size_t i = 0; i < parent_strategies.size(); ++i) {
        parent_strategies[i] = StrategyLink{i == 0 ? nullptr : &parent_strategies[i - 1], parent.removal_strats[i]};
    }
    Inherited root(parent, parent_strategies.empty() ? nullptr : &parent_strategies.back());
    PositionsPlan plan;
    AutofillFolderCache autofill_folders(nullptr, missing_at_start, &plan);
    const Reading reading{index, output_root, options, backends, PatternMatcher(options.set_pattern), autofill_folders};
    root.name = NameLink{nullptr, parent.name, parent.name.size()};
    root.pattern = reading.matcher.feed(reading.matcher.start(), parent.name);
    {
        // Read as the walk below will meet it: the root element's own name follows the parent's.
        Roots roots;
        for (std::size_t i = 0; i < roots.size(); ++i) roots[i] = index.root(i);
        plan_positions(node, root.name, root.pattern, parent.autofill, roots, index.base_root(), reading.matcher, plan);
    }
    read_element(root, node, reading);
}

}  // namespace sheetcook
