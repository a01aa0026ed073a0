/*
 * Answers each file request by turning its path into one plain form, collecting the mounts whose
 * prefix leads it, and passing the rest of the path to one of them. Reads go to the newest mount
 * that has the path, unless a newer one hides it; changes go to the newest writable one; listings
 * merge all of them. Aliases send a request back into the table under another folder, so calls
 * nest: answers are remembered until the outermost call ends, and passes through each alias are
 * counted to stop loops. Confined tables and answering views reuse the same class over chosen
 * mounts and report their opens to the table they came from.
 */
#include "utility/virtual_file_system.h"

#include <map>
#include <set>
#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "core/text_codecs.h"
#include "platform/directory.h"
#include "platform/file_constants.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"
#include "utility/open_mode.h"
#include "utility/sub_folder_file_system.h"

namespace kst {

namespace {

// The count is shared by all tables and starts at 1, which leaves 0 for the mounts inside confined
// tables and answering views; those are dropped with their table and not by id.
uint32_t next_mount_id() {
    static uint32_t counter = 0;
    return ++counter;
}

// How often one request may pass through the same alias before the alias is taken to lead back to itself.
constexpr int max_alias_passes = 64;

// The normalised path with "." dropped and each ".." taking the component before it, so that prefixes are
// compared with the file the path names. False when a ".." climbs above the virtual root.
bool without_dot_components(const std::string& normalised, std::string& out) {
    // "maps\day\..\.\wall.tga" leaves "maps" and "wall.tga", joined as "maps\wall.tga". "maps\.."
    // leaves nothing, which is the root and still succeeds.
    std::vector<std::string> pieces;
    split_string(pieces, normalised, "\\", false);
    std::vector<std::string> parts;
    for (const std::string& part : pieces) {
        if (part == "..") {
            // Returned before `out` is touched, so after false it still holds what the caller
            // passed in.
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (part != ".") {
            parts.push_back(part);
        }
    }
    out.clear();
    for (const std::string& part : parts) {
        if (!out.empty()) out.push_back('\\');
        out += part;
    }
    return true;
}

// Writes go to the latest mount that may hold the path and takes writes, whether or not the path exists there.
const MountTable::Candidate* first_writable(const std::vector<MountTable::Candidate>& candidates) {
    // The result points into the caller's vector. That is why callers keep the candidates in a
    // local variable for as long as they use the result.
    for (const MountTable::Candidate& candidate : candidates) {
        if (!candidate.target->is_read_only()) return &candidate;
    }
    return nullptr;
}

}  // namespace

// The folders that the aliases of one confined table lead to, each seen as a view of the source table below it.
// A folder's view is made when an alias first needs it and kept, one for every alias of that folder, so that a
// request asks it once whichever alias it came through; its table of mounts is built when a request first
// reaches it, so that aliases of aliases cost nothing until used and an alias that leads back to itself fails
// only the requests that go round it.
class MountTable::AliasedFolders {
public:
    explicit AliasedFolders(MountTable& source) : source_(source) {}

    // The view of the folder (normalised as a prefix), read-only as the alias is; passes through it are counted
    // on the alias that first asked for it.
    FileSystem* view(const std::string& folder, VFSReferenceFileSystem& alias) {
        // A reference to the map's own slot, so that filling it stores the view. Pointers handed
        // out stay good while more folders are added, because a map does not move its elements and
        // the view sits on the heap besides.
        std::unique_ptr<Folder>& made = folders_[folder];
        if (made == nullptr) made = std::make_unique<Folder>(*this, folder, alias);
        return made.get();
    }

private:
    // Takes paths relative to the aliased folder and asks its own table for the full ones: with
    // folder_ "art\", a request for "wall.tga" becomes "art\wall.tga". The table is itself
    // confined to folder_, so nothing outside the folder answers. Each forwarding method holds its
    // Pass for the whole call, since the request may come round to this same view before it
    // returns. The source table and the alias are held by reference and must outlive the view.
    class Folder : public FileSystem {
    public:
        Folder(AliasedFolders& owner, std::string folder, VFSReferenceFileSystem& alias)
            : owner_(owner), folder_(std::move(folder)), alias_(alias) {}

        bool exists(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().exists(folder_ + path);
        }
        bool is_dir(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().is_dir(folder_ + path);
        }
        std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().locate(folder_ + path, offset, size);
        }
        std::string system_path(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().system_path(folder_ + path);
        }
        std::string full_path(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().full_path(folder_ + path);
        }
        Archive open(const std::string& path, const std::string& mode) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().open(folder_ + path, mode);
        }
        Archive open_new(const std::string& path, const std::string& mode) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().open_new(folder_ + path, mode);
        }
        bool make_dir(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().make_dir(folder_ + path);
        }
        bool remove(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().remove(folder_ + path);
        }
        bool remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().remove_tree(folder_ + path, max_depth, spared);
        }
        bool is_link(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().is_link(folder_ + path);
        }
        bool rename(const std::string& from, const std::string& to) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().rename(folder_ + from, folder_ + to);
        }
        void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                  bool directories) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            // The folder is put in prefix form before joining, so that "/" or an empty text names
            // the aliased folder itself.
            table().list(out, folder_ + normalize_path(dir, true, false), patterns, directories);
        }
        uint64_t last_write_time(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().last_write_time(folder_ + path);
        }
        uint64_t last_change_time(const std::string& path) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            return table().last_change_time(folder_ + path);
        }
        std::unique_ptr<FileSystem> answering_view(const std::string& path, FileSystem** holder) override {
            const VFSReferenceFileSystem::Pass pass(alias_);
            // The inner view still takes paths of the source table, so the wrapper puts folder_
            // back in front of those it is given.
            return std::make_unique<SubFolderFileSystem>(table().answering_view(folder_ + path, holder), folder_, true);
        }
        // Makes first_writable pass over this view, so writes through a confined table fall to
        // another mount or fail.
        bool is_read_only() override { return true; }
        std::unique_ptr<FileSystem> beneath(const std::string& folder) override {
            // Borrowed: the view lives as long as the confined table that holds this one.
            return std::make_unique<SubFolderFileSystem>(
                owner_.view(folder_ + normalize_path(folder, true, false), alias_), std::string());
        }

    private:
        // Mounts are read from the source at the first request, not when the view is made. Filling
        // the table cannot recurse: an alias met on the way only gets a view from the shared
        // owner, possibly this very one, and that view's table is not built until it is asked.
        MountTable& table() {
            if (table_ == nullptr) {
                table_ = std::make_unique<MountTable>();
                table_->reports_to_ = &owner_.source_;
                owner_.source_.mount_confined(*table_, {folder_}, owner_);
            }
            return *table_;
        }

        AliasedFolders& owner_;
        const std::string folder_;
        VFSReferenceFileSystem& alias_;
        std::unique_ptr<MountTable> table_;
    };

    MountTable& source_;
    std::map<std::string, std::unique_ptr<Folder>> folders_;
};

MountTable::MountTable() = default;

MountTable::~MountTable() { clear_mounts(); }

void MountTable::clear_mounts() {
    for (Mount& mount : mounts_) {
        if (mount.owned) delete mount.target;
    }
    mounts_.clear();
}

uint32_t MountTable::add_mount(const std::string& prefix, FileSystem* target, bool owned, bool lowest, uint32_t id) {
    Mount record;
    record.prefix = normalize_path(prefix, true, false);
    record.target = target;
    record.owned = owned;
    record.id = id;
    // resolve() searches from the back, so the front is the last place consulted and the back the
    // first.
    if (lowest) {
        mounts_.insert(mounts_.begin(), record);
    } else {
        mounts_.push_back(record);
    }
    return record.id;
}

uint32_t MountTable::mount(const std::string& prefix, FileSystem* target, bool owned) {
    return add_mount(prefix, target, owned, false, next_mount_id());
}

uint32_t MountTable::mount_lowest(const std::string& prefix, FileSystem* target, bool owned) {
    return add_mount(prefix, target, owned, true, next_mount_id());
}

VirtualFileSystem::VirtualFileSystem() = default;

VirtualFileSystem::~VirtualFileSystem() {
    // Mounted file systems go while this is still the published instance.
    clear_mounts();
    // Comes after the mounts are gone, so opens made while they are being deleted can still be
    // logged. The base destructor clears the mounts once more and finds none.
    set_open_log_enabled(false);
}

uint32_t VirtualFileSystem::mount_disk(const std::string& prefix, const std::string& root) {
    return mount(prefix, new DiskFileSystem(root), true);
}

uint32_t VirtualFileSystem::mount_reference(const std::string& prefix, const std::string& target_path) {
    // The target folder is kept as a prefix, to be joined with paths. The third argument only
    // names the alias in the loop error and therefore has no trailing "\".
    return mount(prefix,
                 new VFSReferenceFileSystem(this, normalize_path(target_path, true, false), normalize_path(prefix)),
                 true);
}

// Owned targets are deleted at once, so candidates resolved earlier and views that borrow the
// target must no longer be in use.
void MountTable::unmount(uint32_t id) {
    for (auto it = mounts_.begin(); it != mounts_.end(); ++it) {
        if (it->id != id) continue;
        if (it->owned) delete it->target;
        mounts_.erase(it);
        return;
    }
}

// With a mount at "maps\", the path "maps\wall.tga" gives the remainder "wall.tga", while
// "mapset\wall.tga" does not match. A mount with an empty prefix matches every path and leaves it
// whole. Going backwards through mounts_ is what puts the latest mount first.
std::vector<MountTable::Candidate> MountTable::resolve(const std::string& path) const {
    std::vector<Candidate> candidates;
    std::string n;
    // A path that climbs above the root gets no candidates, so every request treats it as a path
    // that no mount holds.
    if (!without_dot_components(normalize_path(path, false, false), n)) return candidates;
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
        const std::string& prefix = it->prefix;
        // Non-empty prefixes end in "\", so only whole components match.
        if (n.compare(0, prefix.size(), prefix) == 0 && n.size() >= prefix.size()) {
            // The path names the mount point itself: "maps" has no trailing "\" and so misses the
            // test above, yet it must reach the mount at "maps\" as that mount's root.
            candidates.push_back({it->target, n.substr(prefix.size())});
        } else if (n + "\\" == prefix) {
            candidates.push_back({it->target, std::string()});
        }
    }
    return candidates;
}

MountTable::Request::Request(MountTable& table) : table_(table) { ++table_.requests_; }

// An inner request that came back through an alias leaves the answers for the outer one. Dropping
// them at the end of the outermost lets the next request see files that have changed since. The
// count also falls when a request throws, so a loop error does not leave old answers behind.
MountTable::Request::~Request() {
    if (--table_.requests_ == 0) table_.answers_.clear();
}

// The value is stored only after the answer has come. A question that leads back to itself
// therefore finds nothing remembered and goes round until the alias's Pass throws, and a throwing
// answer leaves no entry. The key includes the target, because two mounts can be asked about the
// same remainder.
bool MountTable::ask(FileSystem* target, Question question, const std::string& remainder, const std::string& detail,
                     const std::function<bool()>& answer) {
    const auto key = std::make_tuple(target, question, remainder, detail);
    if (const auto known = answers_.find(key); known != answers_.end()) return known->second;
    const bool value = answer();
    answers_.emplace(key, value);
    return value;
}

// Existence is asked before hiding, so a mount that has the path answers for it even if it would
// also hide it. A mount that hides a path it lacks ends the search: null is returned although an
// older mount may have the file.
const MountTable::Candidate* MountTable::answering(const std::vector<Candidate>& candidates) {
    for (const Candidate& candidate : candidates) {
        FileSystem* target = candidate.target;
        const std::string& remainder = candidate.remainder;
        if (ask(target, Question::exists, remainder, {}, [&] { return target->exists(remainder); })) return &candidate;
        if (ask(target, Question::hidden, remainder, {}, [&] { return target->is_hidden(remainder); })) return nullptr;
    }
    return nullptr;
}

bool MountTable::exists(const std::string& path) {
    const Request request(*this);
    // The candidates may be a temporary here because the pointer into them is only compared with
    // null before they go.
    return answering(resolve(path)) != nullptr;
}

bool MountTable::is_dir(const std::string& path) {
    const Request request(*this);
    const auto candidates = resolve(path);
    const Candidate* found = answering(candidates);
    return found != nullptr && found->target->is_dir(found->remainder);
}

// When no mount answers, the path comes back unchanged and `offset` and `size` are not written, so
// callers must set them beforehand if they read them afterwards.
std::string MountTable::locate(const std::string& path, uint64_t* offset, uint32_t* size) {
    const Request request(*this);
    const auto candidates = resolve(path);
    const Candidate* found = answering(candidates);
    return found != nullptr ? found->target->locate(found->remainder, offset, size) : path;
}

std::string MountTable::system_path(const std::string& path) {
    const Request request(*this);
    const auto candidates = resolve(path);
    const Candidate* found = answering(candidates);
    return found != nullptr ? found->target->system_path(found->remainder) : path;
}

std::string MountTable::full_path(const std::string& path) {
    const Request request(*this);
    const auto candidates = resolve(path);
    const Candidate* found = answering(candidates);
    return found != nullptr ? found->target->full_path(found->remainder) : path;
}

std::string MountTable::mounted_full_path(const std::string& path) {
    const Request request(*this);
    const auto candidates = resolve(path);
    const Candidate* found = answering(candidates);
    if (found == nullptr) return path;
    return prefix_of(path, *found) + found->target->full_path(found->remainder);
}

// For "maps\day\..\wall.tga" the resolved path "maps\wall.tga" has 13 characters and the remainder
// "wall.tga" has 8, so the first 5, "maps\", are the prefix. The original path would give a wrong
// cut, since its length differs. For the mount point itself the remainder is empty and the result
// is "maps" without "\"; add_mount puts it back.
std::string MountTable::prefix_of(const std::string& path, const Candidate& candidate) {
    // The remainder ends the resolved path; what comes before it is the mount's prefix.
    std::string resolved;
    without_dot_components(normalize_path(path, false, false), resolved);
    return resolved.substr(0, resolved.size() - candidate.remainder.size());
}

// The new table keeps a plain pointer to this one for reporting opens, so this table must outlive
// it. `holder` is cleared first, which leaves it null when nothing answers; otherwise the
// answering mount's own view may fill it in.
std::unique_ptr<FileSystem> MountTable::answering_view(const std::string& path, FileSystem** holder) {
    const Request request(*this);
    auto table = std::make_unique<MountTable>();
    table->reports_to_ = this;
    if (holder != nullptr) *holder = nullptr;
    const auto candidates = resolve(path);
    if (const Candidate* found = answering(candidates); found != nullptr) {
        std::unique_ptr<FileSystem> view = found->target->answering_view(found->remainder, holder);
        // Let go only once the table holds it.
        table->add_mount(prefix_of(path, *found), view.get(), true, false, 0);
        (void)view.release();
    }
    return table;
}

uint64_t MountTable::last_write_time(const std::string& path) {
    const Request request(*this);
    const auto candidates = resolve(path);
    const Candidate* found = answering(candidates);
    return found != nullptr ? found->target->last_write_time(found->remainder) : 0;
}

uint64_t MountTable::last_change_time(const std::string& path) {
    const Request request(*this);
    const auto candidates = resolve(path);
    const Candidate* found = answering(candidates);
    return found != nullptr ? found->target->last_change_time(found->remainder) : 0;
}

// Each confined table or answering view passes the open on to the table it was made from, until
// one overrides this or there is no further table.
void MountTable::open_made(const std::string& path, const std::string& mode) {
    if (reports_to_ != nullptr) reports_to_->open_made(path, mode);
}

void VirtualFileSystem::open_made(const std::string& path, const std::string& mode) {
    if (!log_enabled_ || !bundles_enabled_ || !log_.is_open()) return;
    // Escaped, so that a quote, "<" or a line feed in a name cannot add attributes or lines of its own.
    const std::string line = "   <open path=\"" + xml_attribute_escape(normalize_path(path, false, false)) +
                             "\" flags=\"" + xml_attribute_escape(mode) + "\" />\n";
    // Appended in one write at the end as the system finds it then, so that processes logging to one file keep
    // each other's lines; nothing is kept back, so the line is on disk at once.
    log_.append(line.data(), line.size());
}

// The open is reported before anything is looked up, so failed opens are reported too. One that
// goes through an alias is reported again when the alias asks this table for the target path.
Archive MountTable::open(const std::string& path, const std::string& mode) {
    const Request request(*this);
    open_made(path, mode);
    const auto candidates = resolve(path);
    // Reading and writing the same path can reach different mounts. If only an older mount has the
    // file and a newer writable one covers the path, a read gets the old file while a write goes
    // to the newer mount.
    const Candidate* found = OpenMode::parse(mode).is_write_mode() ? first_writable(candidates) : answering(candidates);
    return found != nullptr ? found->target->open(found->remainder, mode) : Archive();
}

// No Request is held here or in the other changing calls below: first_writable asks the mounts
// only whether they are read-only, so there are no answers to remember.
Archive MountTable::open_new(const std::string& path, const std::string& mode) {
    open_made(path, mode);
    const auto candidates = resolve(path);
    const Candidate* found = first_writable(candidates);
    return found != nullptr ? found->target->open_new(found->remainder, mode) : Archive();
}

bool MountTable::make_dir(const std::string& path) {
    const auto candidates = resolve(path);
    const Candidate* found = first_writable(candidates);
    return found != nullptr && found->target->make_dir(found->remainder);
}

// Only one mount is tried. A copy of the file in an older mount is not touched and can answer for
// the path afterwards.
bool MountTable::remove(const std::string& path) {
    const auto candidates = resolve(path);
    const Candidate* found = first_writable(candidates);
    return found != nullptr && found->target->remove(found->remainder);
}

bool MountTable::remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) {
    const auto candidates = resolve(path);
    const Candidate* found = first_writable(candidates);
    return found != nullptr && found->target->remove_tree(found->remainder, max_depth, spared);
}

bool MountTable::is_link(const std::string& path) {
    const Request request(*this);
    for (const Candidate& candidate : resolve(path)) {
        FileSystem* target = candidate.target;
        const std::string& remainder = candidate.remainder;
        // Asked before existence, because a link that leads nowhere may not count as existing.
        // After that the search ends at the first mount that has or hides the path, as in
        // answering(), so a link in an older mount behind it is not reported.
        if (ask(target, Question::link, remainder, {}, [&] { return target->is_link(remainder); })) return true;
        if (ask(target, Question::exists, remainder, {}, [&] { return target->exists(remainder); }) ||
            ask(target, Question::hidden, remainder, {}, [&] { return target->is_hidden(remainder); })) {
            return false;
        }
    }
    return false;
}

// The targets are compared, not the prefixes, so a rename between two prefixes works when the same
// file system is mounted under both. Nothing is copied between different file systems.
bool MountTable::rename(const std::string& from, const std::string& to) {
    const auto sources = resolve(from);
    const auto destinations = resolve(to);
    const Candidate* source = first_writable(sources);
    const Candidate* destination = first_writable(destinations);
    return source != nullptr && destination != nullptr && source->target == destination->target &&
           source->target->rename(source->remainder, destination->remainder);
}

// Names come out in the order they were first met, newest mount first. A mount at "maps\" is no
// candidate for the root, so "maps" appears in the root's listing only if another mount lists a
// folder of that name there.
void MountTable::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                      bool directories) {
    const Request request(*this);
    std::vector<std::string> scratch;
    // A folder listed once in this request has given its names already: the same names again would only be
    // dropped as duplicates.
    const std::string detail = (directories ? "folders " : "files ") + patterns;
    for (const Candidate& candidate : resolve(dir)) {
        // The remembered value itself is of no use here; ask() serves only to run each listing
        // once per request.
        ask(candidate.target, Question::listed, candidate.remainder, detail, [&] {
            candidate.target->list(scratch, candidate.remainder, patterns, directories);
            return true;
        });
    }
    std::set<std::string> seen;
    for (const std::string& name : scratch) {
        std::string form = normalize_path(name, false, false);
        // The set takes a copy, so the text may still be moved into the result.
        if (seen.insert(form).second) out.push_back(std::move(form));
    }
}

void MountTable::mount_confined(MountTable& table, const std::vector<std::string>& roots, AliasedFolders& aliased) {
    for (const std::string& key : roots) {
        // Mounts are added oldest first, which keeps their order of precedence within each root.
        for (const Mount& mount : mounts_) {
            // For the root "maps\", a mount at "maps\day\" lies wholly inside and keeps its
            // prefix, with nothing cut off. For the root "maps\day\", a mount at "maps\" holds it:
            // the part below is "day\", mounted at "maps\day\". A mount at "art\" matches neither
            // way and is skipped.
            const bool whole = mount.prefix.compare(0, key.size(), key) == 0;  // the whole mount lies in the root
            if (!whole && key.compare(0, mount.prefix.size(), mount.prefix) != 0) continue;
            // The part of the mount that the root holds, and where the table mounts it.
            const std::string below = whole ? std::string() : key.substr(mount.prefix.size());
            const std::string& prefix = whole ? mount.prefix : key;
            auto* alias = dynamic_cast<VFSReferenceFileSystem*>(mount.target);
            // Only aliases of this very table share views; an alias of another file system goes
            // through beneath() like any mount. With an alias of "art\" and the part "day\", the
            // view is that of "art\day\". It is mounted as not owned, because the AliasedFolders
            // object deletes it.
            if (alias != nullptr && alias->target() == this) {
                table.add_mount(prefix, aliased.view(alias->prefix() + below, *alias), false, false, 0);
            } else {
                // Let go only once the table holds it: a mount that could not be added is not lost.
                std::unique_ptr<FileSystem> view = mount.target->beneath(below);
                table.add_mount(prefix, view.get(), true, false, 0);
                (void)view.release();
            }
        }
    }
}

// The result refers back to this table, both to report opens and to build the views of aliased
// folders later on, so this table must outlive it.
std::unique_ptr<MountTable> MountTable::confined(const std::vector<std::string>& roots) {
    auto table = std::make_unique<MountTable>();
    table->reports_to_ = this;
    table->aliased_ = std::make_unique<AliasedFolders>(*this);
    std::vector<std::string> keys;  // the roots in the form of mount prefixes
    for (const std::string& root : roots) keys.push_back(normalize_path(root, true, false));
    // The empty root is a prefix of every mount, so each one is taken whole.
    if (keys.empty()) keys.emplace_back();
    mount_confined(*table, keys, *table->aliased_);
    return table;
}

// The confined table still takes this table's full paths, so the wrapper puts the folder in front
// of each. The last argument leaves writing to the mounts below, whereas aliases pass true.
std::unique_ptr<FileSystem> MountTable::beneath(const std::string& folder) {
    return std::make_unique<SubFolderFileSystem>(confined({folder}), folder, false);
}

// The check matters because system_path returns an unanswered path as given: "/" would turn into
// "/bundles".
std::string VirtualFileSystem::log_folder() {
    // Without a mount that answers for the root, the log goes below the current folder, never to the
    // system's own root.
    if (!exists("/")) return "bundles";
    return system_path("/") + "bundles";
}

void VirtualFileSystem::open_log() {
    const std::string folder = log_folder();
    platform::make_directory(folder);  // it may well exist already
    // Neither the folder nor the file is taken through a link: one planted at either would have the host create
    // or append to a file elsewhere. Refused, the log stays closed and its lines are dropped.
    const platform::Descriptor opened = platform::open_folder_without_link(folder);
    if (!opened.is_open()) return;
    // The file is opened by name within the folder already held open, so the folder that passed
    // the check above is the one written to, even if its name has since come to mean another.
    log_.open_for_appending_at(opened.get(), script_name_ + ".xml");
}

// The folder is worked out when the log opens, so the root should be mounted first. If opening
// fails, logging still counts as on and a second call with true does nothing; switching it off and
// on again, or a new script name, tries once more.
void VirtualFileSystem::set_open_log_enabled(bool on) {
    if (log_enabled_ == on) return;
    log_enabled_ = on;
    if (on) {
        open_log();
    } else {
        log_.close();
    }
}

// Only the file name is kept, so the log stays directly in its folder: "scripts/start.txt" is
// logged to "start.txt.xml". An unchanged name leaves the open log alone. While logging is off,
// the name is just stored for the next time the log opens.
void VirtualFileSystem::set_script_name(const std::string& name) {
    const std::string base = path_filename(normalize_path(name, false, false));
    if (base == script_name_) return;
    script_name_ = base;
    if (log_enabled_) {
        log_.close();
        open_log();
    }
}

VFSReferenceFileSystem::VFSReferenceFileSystem(FileSystem* target, const std::string& prefix, const std::string& alias)
    : target_(target), prefix_(prefix), alias_(alias) {
    // Ensures that joining falls between components: "art" becomes "art\", so "wall.tga" gives
    // "art\wall.tga" and not "artwall.tga". An empty prefix stays empty and means the target's
    // root.
    if (!prefix_.empty() && prefix_.back() != '\\') prefix_.push_back('\\');
}

// If "a" is an alias of "b" and "b" of "a", a request for "a\x" asks for "b\x", then "a\x" again,
// and so on. 64 passes may be open at once through one alias, and the next one throws. It throws
// before counting: the destructor does not run for an object whose constructor failed, so counting
// first would leave the number one too high for good.
VFSReferenceFileSystem::Pass::Pass(VFSReferenceFileSystem& alias) : alias_(alias) {
    if (alias_.passes_ >= max_alias_passes) {
        // The empty folder is the root of the tree, and is named so.
        const auto named = [](const std::string& folder) { return folder.empty() ? std::string("the root") : folder; };
        KST_THROW_DISK_ERROR(DiskFailure::reference_loop, "Reference mount " + named(alias_.alias_) + " of " +
                                                              named(alias_.prefix_) + " leads back to itself");
    }
    ++alias_.passes_;
}

VFSReferenceFileSystem::Pass::~Pass() { --alias_.passes_; }

// When the target is the table that holds this alias, the call re-enters that table inside the
// request already running, and so shares its remembered answers. The other forwarding methods
// follow the same pattern.
bool VFSReferenceFileSystem::exists(const std::string& path) {
    const Pass pass(*this);
    return target_->exists(prefix_ + path);
}

bool VFSReferenceFileSystem::is_dir(const std::string& path) {
    const Pass pass(*this);
    return target_->is_dir(prefix_ + path);
}

std::string VFSReferenceFileSystem::locate(const std::string& path, uint64_t* offset, uint32_t* size) {
    const Pass pass(*this);
    return target_->locate(prefix_ + path, offset, size);
}

std::string VFSReferenceFileSystem::system_path(const std::string& path) {
    const Pass pass(*this);
    return target_->system_path(prefix_ + path);
}

std::string VFSReferenceFileSystem::full_path(const std::string& path) {
    const Pass pass(*this);
    return target_->full_path(prefix_ + path);
}

Archive VFSReferenceFileSystem::open(const std::string& path, const std::string& mode) {
    const Pass pass(*this);
    return target_->open(prefix_ + path, mode);
}

bool VFSReferenceFileSystem::make_dir(const std::string& path) {
    const Pass pass(*this);
    return target_->make_dir(prefix_ + path);
}

bool VFSReferenceFileSystem::remove(const std::string& path) {
    const Pass pass(*this);
    return target_->remove(prefix_ + path);
}

bool VFSReferenceFileSystem::is_link(const std::string& path) {
    const Pass pass(*this);
    return target_->is_link(prefix_ + path);
}

bool VFSReferenceFileSystem::rename(const std::string& from, const std::string& to) {
    const Pass pass(*this);
    return target_->rename(prefix_ + from, prefix_ + to);
}

void VFSReferenceFileSystem::list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
                                  bool directories) {
    const Pass pass(*this);
    target_->list(out, prefix_ + normalize_path(dir, true, false), patterns, directories);
}

uint64_t VFSReferenceFileSystem::last_write_time(const std::string& path) {
    const Pass pass(*this);
    return target_->last_write_time(prefix_ + path);
}

uint64_t VFSReferenceFileSystem::last_change_time(const std::string& path) {
    const Pass pass(*this);
    return target_->last_change_time(prefix_ + path);
}

bool VFSReferenceFileSystem::is_read_only() { return true; }

// The target's view already starts at the requested folder, so the wrapper adds no prefix and is
// there only to make the view read-only.
std::unique_ptr<FileSystem> VFSReferenceFileSystem::beneath(const std::string& folder) {
    const Pass pass(*this);
    return std::make_unique<SubFolderFileSystem>(target_->beneath(prefix_ + folder), std::string(), true);
}

// Unlike beneath(), the view that comes back still takes the target's own paths, so the wrapper
// must put prefix_ before each.
std::unique_ptr<FileSystem> VFSReferenceFileSystem::answering_view(const std::string& path, FileSystem** holder) {
    const Pass pass(*this);
    return std::make_unique<SubFolderFileSystem>(target_->answering_view(prefix_ + path, holder), prefix_, true);
}

bool vfs_exists(const std::string& path) { return VirtualFileSystem::instance()->exists(path); }

bool vfs_is_dir(const std::string& path) { return VirtualFileSystem::instance()->is_dir(path); }

void vfs_list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns, bool directories) {
    VirtualFileSystem::instance()->list(out, dir, patterns, directories);
}

uint64_t vfs_last_write_time(const std::string& path) { return VirtualFileSystem::instance()->last_write_time(path); }

// Gives an empty Archive when no mount takes the path, so callers have to check the result.
Archive vfs_open(const std::string& path, const std::string& mode) {
    return VirtualFileSystem::instance()->open(path, mode);
}

std::string vfs_full_path(const std::string& path) { return VirtualFileSystem::instance()->full_path(path); }

// Gives "/" itself when no mount answers for the root.
std::string vfs_root_system_path() { return VirtualFileSystem::instance()->system_path("/"); }

}  // namespace kst
