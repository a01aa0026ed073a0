#include "xml/xml_document.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "platform/directory.h"
#include "platform/file_times.h"
#include "script/idstring.h"
#include "utility/archive.h"
#include "utility/data_store.h"
#include "utility/file_data_store.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_define.h"
#include "xml/xml_include.h"
#include "xml/xml_parser.h"

namespace kst {

namespace {

// Whether the path is answered by `holder` (or by nothing, or the document has no holder).
bool answered_by(FileSystem& files, const std::string& path, const FileSystem* holder) {
    if (holder == nullptr) return true;
    FileSystem* reached = nullptr;
    (void)files.answering_view(path, &reached);
    return reached == nullptr || reached == holder;
}

// What a name leads to, told apart across file systems: the disk file it reaches (every link followed; a missing
// one by its path), or else the file system answering for it with that one's own name of it.
struct Reached {
    std::string disk_path;
    const FileSystem* holder = nullptr;
    std::string name;
    bool operator==(const Reached&) const = default;
};

Reached reached(FileSystem& files, const std::string& path) {
    Reached where;
    const std::string os_path = files.system_path(path);
    if (!os_path.empty() && os_path.front() == '/') {
        if (!platform::real_path(os_path, where.disk_path)) where.disk_path = os_path;
        return where;
    }
    FileSystem* holder = nullptr;
    const std::unique_ptr<FileSystem> view = files.answering_view(path, &holder);
    where.holder = holder;
    where.name = holder != nullptr ? view->full_path(path) : normalize_path(path, false, false);
    return where;
}

// The folder on disk, every link followed, and the name in it of the entry the table gives `name` (or, while the
// text is missing, its cache beside it); false when the name is not on disk.
bool disk_place(FileSystem& table, const std::string& name, std::string& real_folder, std::string& leaf) {
    for (const char* suffix : {"", ".bin"}) {
        std::string os_path = table.system_path(name + suffix);
        if (os_path.empty() || os_path.front() != '/') continue;
        os_path.resize(os_path.size() - std::string(suffix).size());
        const size_t slash = os_path.rfind('/');
        leaf = os_path.substr(slash + 1);
        return !leaf.empty() && platform::real_path(slash == 0 ? "/" : os_path.substr(0, slash), real_folder);
    }
    return false;
}

// The writer's name as a parse cache records it among its includes: a normalised name never starts with a
// separator, so no include's name is the mark.
std::string writer_mark(const std::string& path) { return "\\" + normalize_path(path, false, false); }

bool is_writer_mark(const std::string& recorded) { return !recorded.empty() && recorded.front() == '\\'; }

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether `path` is the document's own name in the table: one the relative includes of a cache resolve from as
// they did when it was written. The cache lies beside the file and answers every name of it, while an include
// "../inc.xml" is another file by each name: so the own name has no "." or ".." step, and on disk it is the
// name the first mount (latest first, aliases passed over) that holds the file's folder, every link followed,
// gives it, and the table answers by that file. A link on the way, an alias or a second mount names it otherwise.
bool own_name(MountTable& table, const std::string& path) {
    const std::string normalised = normalize_path(path, false, false);
    for (size_t start = 0; start <= normalised.size();) {
        const size_t end = std::min(normalised.find('\\', start), normalised.size());
        const std::string_view step(normalised.data() + start, end - start);
        if (step == "." || step == "..") return false;
        start = end + 1;
    }
    std::string real_folder;
    std::string leaf;
    if (!disk_place(table, normalised, real_folder, leaf)) {
        // Not on disk: a mounted archive names each of its files once; an alias of its folder names them again.
        // While the text is missing, its cache tells.
        for (const char* suffix : {"", ".bin"}) {
            for (const MountTable::Candidate& candidate : table.resolve(normalised + suffix)) {
                if (candidate.target->exists(candidate.remainder)) {
                    return dynamic_cast<const VFSReferenceFileSystem*>(candidate.target) == nullptr;
                }
                if (candidate.target->is_hidden(candidate.remainder)) break;
            }
        }
        return false;
    }
    for (auto mount = table.mounts().rbegin(); mount != table.mounts().rend(); ++mount) {
        if (dynamic_cast<const VFSReferenceFileSystem*>(mount->target) != nullptr) continue;
        const std::string root_os = mount->target->system_path("");
        std::string root;
        if (root_os.empty() || root_os.front() != '/' || !platform::real_path(root_os, root)) continue;
        std::string below;
        if (real_folder == root) {
            below.clear();
        } else if (root == "/" || real_folder.compare(0, root.size() + 1, root + "/") == 0) {
            below = real_folder.substr(root == "/" ? 1 : root.size() + 1);
            std::replace(below.begin(), below.end(), '/', '\\');
            below.push_back('\\');
        } else {
            continue;
        }
        const std::string name = mount->prefix + below + leaf;
        std::string reached_folder;
        std::string reached_leaf;
        if (!disk_place(table, name, reached_folder, reached_leaf) || reached_folder != real_folder ||
            reached_leaf != leaf) {
            continue;
        }
        return same_name(name, normalised);
    }
    return false;
}

// Whether every name leads through `route` where it leads through the virtual file system. A parse cache keeps its
// includes by the names the load that wrote it gave them, and the document's "/inc.xml" is another file through a
// view of one of its folders: so a cache with includes is kept by the virtual file system's names, and a route
// that names the document or an include otherwise neither takes nor writes it.
bool names_as_the_table(FileSystem& route, const std::string& document, const std::set<std::string>& includes) {
    VirtualFileSystem* const table = VirtualFileSystem::try_instance();
    if (table == nullptr) return false;
    try {
        if (!own_name(*table, document)) return false;
        if (&route == table) return true;
        if (reached(route, document) != reached(*table, document)) return false;
        for (const std::string& included : includes) {
            if (reached(route, included) != reached(*table, included)) return false;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return false;  // a name the route refuses (one leading out of a view) is not the table's
    }
    return true;
}

}  // namespace

XMLSwitches& xml_switches() {
    static XMLSwitches switches;
    return switches;
}

XMLDocument::XMLDocument() : owned_defines_(std::make_unique<XMLDefineTable>()) { defines_ = owned_defines_.get(); }

XMLDocument::~XMLDocument() = default;

void XMLDocument::share_parse_state(XMLDefineTable* defines, XMLParseBudget* budget) {
    owned_defines_.reset();
    defines_ = defines;
    shared_budget_ = budget;
}

void XMLDocument::set_path(const std::string& path) {
    const std::string normalised = normalize_path(path, false, false);
    const size_t separator = normalised.rfind('\\');
    if (separator != std::string::npos) {
        directory_ = normalised.substr(0, separator + 1);
        file_ = normalised.substr(separator + 1);
    } else {
        directory_.clear();
        file_ = path;
    }
}

void XMLDocument::add_included_file(const std::string& path) {
    included_files_.insert(normalize_path(path, false, false));
}

void XMLDocument::merge_included_files(const XMLDocument& other) {
    for (const std::string& path : other.included_files_) add_included_file(path);
    for (const SkippedInclude& skipped : other.skipped_includes_) add_skipped_include(skipped);
    for (const UnreadRoot& root : other.unread_roots_) add_unread_root(root);
}

void XMLDocument::reset_node() {
    XMLNode empty;
    assign(empty);
    skipped_includes_.clear();
    unread_roots_.clear();
}

FileSystem& XMLDocument::file_system() const {
    if (files_ != nullptr) return *files_;
    return *VirtualFileSystem::instance();
}

bool XMLDocument::load(const std::string& path) {
    // A folder read to match names without case is read once for the whole load, its includes and the check of
    // its parse cache: each further name costs what its path does. What the virtual file system keeps of the folders
    // read tells later loads that a name is missing without reading again: a missing cache beside each of many
    // documents costs one reading of their folder.
    VirtualFileSystem* const kept = VirtualFileSystem::try_instance();
    const platform::FoldedListingScope listings(kept != nullptr ? &kept->folded_listings() : nullptr);
    // The document's names, from its text or its cache, are what the load brings.
    const script::IdStringTable::LoadScope document_names;
    // Before anything of the text or its includes is read: a source written later may have been read in a state
    // that its time does not tell from a later one.
    const uint64_t read_from = platform::file_clock_now();
    path_ = path;
    set_path(path);
    // Each load lists the includes of its own file only, and the includes it skipped: one listed before would be
    // taken for this file's.
    included_files_.clear();
    skipped_includes_.clear();
    unread_roots_.clear();
    FileSystem& vfs = file_system();
    const bool cacheable = cache_state();

    // The cache is looked for, timed and written in its own mount only, and holds only text that this mount
    // answered.
    const CachePlace place = cache_place(path);
    const bool text_exists = place.text_exists;
    const std::string& cache_name = place.name;
    const FileSystem* const holder = place.holder;
    FileSystem& caches = *place.files;
    if (!no_cache_ && cacheable && caches.exists(cache_name)) {
        // Made from the text as it stands, not from one that another file (an older one renamed or copied into
        // its place with its own time) has since replaced; the same for each include.
        const FileTimes cache_times = file_times(caches, cache_name);
        if (!text_exists || derived_from_current(cache_times, file_times(caches, path))) {
            Archive cache = caches.open(cache_name, "r");
            if (cache.store() && read_cache_header(cache) == cache_version) {
                if (!read_cache(cache)) return false;
                bool stale = !included_files_.empty() && !written_by(path);
                stale = stale || (!included_files_.empty() && !names_as_the_table(vfs, path, included_files_));
                if (!stale && include_time_check_enabled()) {
                    for (const std::string& included : included_files_) {
                        if (vfs.exists(included) && !derived_from_current(cache_times, file_times(vfs, included))) {
                            stale = true;
                            break;
                        }
                    }
                }
                // An include missing when the cache was written may since have come with its old times (its
                // folder moved into place): the tree without it is no answer then.
                for (const std::string& included : included_files_) {
                    if (stale) break;
                    stale = !vfs.exists(included) || !answered_by(vfs, included, holder);
                }
                if (!stale) return true;
                reset_node();
                included_files_.clear();
            }
        }
    }

    Archive text = vfs.open(path, "r");
    if (!text.store()) return false;
    const bool ok = parse(text);
    // Only the tree of a parse that raised nothing: one that passed over an error answers no host that is told of
    // errors.
    // A cache records no skipped include: a load from it would not tell of one.
    if (!ok || !cache_write_enabled() || !cacheable || !rethrow_enabled() || !skipped_includes_.empty()) return ok;
    if (!included_files_.empty() && !names_as_the_table(vfs, path, included_files_)) return ok;
    std::vector<uint64_t> sources_written{caches.last_write_time(path)};
    for (const std::string& included : included_files_) {
        if (!vfs.exists(included) || !answered_by(vfs, included, holder)) return ok;
        sources_written.push_back(vfs.last_write_time(included));
    }
    const std::optional<uint64_t> cache_time = derived_write_time(sources_written, read_from);
    if (cache_time) store_cache(caches, cache_name, *cache_time);
    return ok;
}

bool XMLDocument::cache_state() const {
    // A cache records nothing of the state its text was parsed under, so it is written and taken under one state
    // only: that of a document loaded on its own, includes processed. The host's entities or a macro table it
    // shares (as an include shares its includer's) make of the text what a load of the file alone would not.
    return owned_defines_ != nullptr && includes_enabled() && only_predefined_entities(entities_);
}

XMLDocument::CachePlace::CachePlace() = default;
XMLDocument::CachePlace::CachePlace(CachePlace&&) noexcept = default;
XMLDocument::CachePlace::~CachePlace() = default;

XMLDocument::CachePlace XMLDocument::cache_place(const std::string& path) const {
    CachePlace place;
    FileSystem& files = file_system();
    place.text_exists = files.exists(path);
    place.name = cache_path(path);
    place.files = files.answering_view(place.text_exists ? path : place.name, &place.holder);
    return place;
}

std::string XMLDocument::cache_path(const std::string& path) const {
    // Named as the text is: looked up in the file system that answers for the text (cache_place), a name made
    // through a mount's own paths would take its folders twice.
    if (!file_system().exists(path)) return path + ".bin";
    return normalize_path(path, false, false) + ".bin";
}

bool XMLDocument::written_by(const std::string& path) {
    const auto mark = included_files_.find(writer_mark(path));
    if (mark == included_files_.end()) return false;
    included_files_.erase(mark);
    // A second mark is another writer's: the cache answers no one.
    return std::none_of(included_files_.begin(), included_files_.end(),
                        [](const std::string& included) { return is_writer_mark(included); });
}

void XMLDocument::store_cache(FileSystem& files, const std::string& cache_name, uint64_t cache_time) {
    // The cache only spares later loads a parse: one that cannot be written costs them that, never this load its
    // result. A save stopped part-way is never put in place, so the file at the name is left as it was.
    // A cache with includes records, among them, the name that wrote it: "../inc.xml" is another file by another
    // name of the document (the folder moved, a mount of it gone), and only a load by that name takes the cache.
    // The name is marked so that no include's name passes for it.
    std::set<std::string>::iterator mark = included_files_.end();
    // The mark goes however the save ends.
    struct Unmark {
        std::set<std::string>& files;
        std::set<std::string>::iterator& mark;
        ~Unmark() {
            if (mark != files.end()) files.erase(mark);
        }
    } unmark{included_files_, mark};
    try {
        if (!included_files_.empty()) mark = included_files_.insert(writer_mark(path_)).first;
        Archive out = files.open(cache_name, "w");
        // Stamped with its sources' time where the store can: a cache stamped with the moment of its save would
        // answer for a text changed in the same tick of the clock.
        if (auto* replacing = dynamic_cast<ReplacingFileDataStore*>(out.store()))
            replacing->give_write_time(cache_time);
        if (out.store()) write_cache(out);
    } catch (const std::bad_alloc&) {
        throw;  // memory out ends the load as itself, not as a cache that could not be written
    } catch (const std::exception&) {
    }
}

bool XMLDocument::parse_text(const std::string& text) {
    Archive archive("#internal_file", new ConstMemoryDataStore(text.data(), uint32_t(text.size())), 0, text.size(),
                    false);
    path_ = "#internal_file";
    return parse(archive);
}

bool XMLDocument::parse(Archive& archive) {
    const script::IdStringTable::LoadScope document_names;
    skipped_includes_.clear();
    unread_roots_.clear();
    if (archive.size() == 0) return false;
    bool failed = false;
    // A document parsed on its own starts with a fresh budget; an included one continues that of the document
    // that includes it.
    XMLParseBudget own_budget;
    XMLParseBudget* budget = shared_budget_ ? shared_budget_ : &own_budget;
    // What was counted stays readable however the parse ends. Only the counts are kept: copying the open
    // documents' paths would need memory while an error, that of memory running out included, unwinds.
    struct RecordWork {
        XMLParseBudget& from;
        XMLParseBudget& to;
        ~RecordWork() {
            std::vector<std::string> open = std::move(from.open_documents);
            to = from;
            from.open_documents = std::move(open);
        }
    } record{*budget, work_};
    try {
        if (archive.size() > xml_limits().max_document_bytes)
            throw ErrorWithCStack(archive.name() + " (1): Document too large");
        const uint32_t encoding = XMLReader::detect_encoding(archive);
        XMLReader reader(archive, encoding);
        reader.skip_comments = true;
        reader.parse_prolog();
        reset_entities(entities_);

        // A document parsed on its own starts with fresh macro state.
        if (!shared_budget_) {
            if (owned_defines_) owned_defines_->clear();
            int parent_steps = 0;
            own_budget.open_documents.push_back(resolve_path_steps(normalize_path(path_, false, false), parent_steps));
            own_budget.allowed_parent_steps = parent_steps;
        }
        XMLParseContext context{reader, path_, entities_, &failed, defines_, this, budget};
        // What includes read counts, however often one file is included.
        if (shared_budget_)
            charge_work(context, &XMLParseBudget::included_bytes, &XMLLimits::max_included_bytes, archive.size(),
                        "Included text bytes");
        XMLParser(context).parse_element(*this);
    } catch (const std::runtime_error&) {
        if (rethrow_enabled()) throw;
        reset_node();
        return false;
    }
    return !failed;
}

}  // namespace kst
