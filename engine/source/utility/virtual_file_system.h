#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/singleton.h"
#include "platform/directory.h"
#include "platform/file_handle.h"
#include "utility/file_system.h"

namespace kst {

// File systems mounted under path prefixes, answering as one. A request goes to the mounts whose prefix leads
// its path, the latest mount first, with the rest of the path. A mount can hide a path from those below it,
// and read-only mounts are passed over when writing, creating and deleting.
class MountTable : public FileSystem {
public:
    struct Mount {
        std::string prefix;  // normalised, empty or ending in one "\"
        FileSystem* target = nullptr;
        bool owned = false;
        uint32_t id = 0;
    };
    struct Candidate {
        FileSystem* target = nullptr;
        std::string remainder;
    };

    MountTable();
    // Deletes the owned mounted file systems.
    ~MountTable() override;
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // Mounts consulted before every earlier one; returns the mount's id (ids are never reused).
    uint32_t mount(const std::string& prefix, FileSystem* target, bool owned);
    // Mounts consulted after every existing one.
    uint32_t mount_lowest(const std::string& prefix, FileSystem* target, bool owned);
    // An unknown id does nothing.
    void unmount(uint32_t id);
    const std::vector<Mount>& mounts() const { return mounts_; }

    // The mounts that may hold the path, latest first, with the path's remainder below each prefix.
    std::vector<Candidate> resolve(const std::string& path) const;

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    // The path through this table of what answers for the path: the answering mount's prefix followed by that
    // mount's full path of the rest. Unlike full_path it keeps the prefix, so a name made from it (a file
    // beside it) falls to the same mount. The path as given when no mount answers.
    std::string mounted_full_path(const std::string& path);
    // A table of the one mount that answers for the path, seen through that mount's own answering view (an alias
    // or a view of a folder followed to what it reaches); empty when no mount answers. Opens are reported to this
    // table's open_made.
    std::unique_ptr<FileSystem> answering_view(const std::string& path, FileSystem** holder) override;
    Archive open(const std::string& path, const std::string& mode) override;
    // In the first writable mount, as writing modes open.
    Archive open_new(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    // In the first writable mount only; the `spared` paths are relative to the path, so they pass on unchanged.
    bool remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) override;
    // The answer of the first mount that has the path, or a link there.
    bool is_link(const std::string& path) override;
    // Within the latest writable mount that may hold both paths; false when they fall to different mounts.
    bool rename(const std::string& from, const std::string& to) override;
    // Every mount contributes; the names come lower case, each once.
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    uint64_t last_write_time(const std::string& path) override;
    uint64_t last_change_time(const std::string& path) override;

    // The folders `roots` (all of this file system when none are given) as a file system that takes the same
    // paths: each mount is seen below the part of a root that it holds (FileSystem::beneath), so a path below a
    // root reaches nothing outside that root in any mounted file system, and a path below none has nothing.
    // An alias of this table (VFSReferenceFileSystem) is seen as the view of the folder it names, built when a
    // request first reaches it and shared by every alias of that folder: the views cost in proportion to the
    // mounts that requests reach, and an alias that leads back to itself fails only the requests that go round
    // it, as it does in this table. Built from the mounts of the moment; opens are reported to this table's
    // open_made.
    std::unique_ptr<MountTable> confined(const std::vector<std::string>& roots);
    std::unique_ptr<FileSystem> beneath(const std::string& folder) override;

protected:
    // Called with every open and open_new, before the path is resolved.
    virtual void open_made(const std::string& path, const std::string& mode);
    void clear_mounts();

private:
    // One request on this table, with every request that it makes of this table again through aliases. While
    // the outermost lasts, each mount is asked each question about a remainder once: two aliases of one folder
    // under one prefix would otherwise double the work with every level of the path.
    class Request {
    public:
        explicit Request(MountTable& table);
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

    private:
        MountTable& table_;
    };
    enum class Question {
        exists,
        hidden,
        link,
        listed
    };
    // The mount's answer to the question about the remainder (`detail` tells listings apart): asked once per
    // request, then remembered until the request ends.
    bool ask(FileSystem* target, Question question, const std::string& remainder, const std::string& detail,
             const std::function<bool()>& answer);

    // The views of aliased folders that the aliases in a confined table lead to, one per folder.
    class AliasedFolders;
    // Mounts in `table` the views of this table's mounts below the roots (normalised as prefixes); aliases of this
    // table are given their folder's view from `aliased`.
    void mount_confined(MountTable& table, const std::vector<std::string>& roots, AliasedFolders& aliased);

    uint32_t add_mount(const std::string& prefix, FileSystem* target, bool owned, bool lowest, uint32_t id);
    const Candidate* answering(const std::vector<Candidate>& candidates);
    // The prefix of the mount that gave the candidate for the path.
    static std::string prefix_of(const std::string& path, const Candidate& candidate);

    std::vector<Mount> mounts_;
    MountTable* reports_to_ = nullptr;  // the table whose open_made hears the opens of a confined one
    int requests_ = 0;                  // requests on this table now, one inside another
    std::map<std::tuple<FileSystem*, Question, std::string, std::string>, bool> answers_;  // this request's
    std::unique_ptr<AliasedFolders> aliased_;  // a confined table's views of the folders its aliases lead to
};

// The one process-wide file system, with the file-access log.
class VirtualFileSystem : public MountTable, public Singleton<VirtualFileSystem, EmptySingeltonTagStruct> {
public:
    VirtualFileSystem();
    ~VirtualFileSystem() override;

    uint32_t mount_disk(const std::string& prefix, const std::string& root);
    // Makes the folder target_path of this file system visible under prefix as well (read-only). An alias that
    // leads back to itself (aliases naming each other, a target below the alias's own prefix, an alias below or
    // of the folder it names, met when a confined view is built) is accepted; a request that goes round it
    // throws DiskError naming the alias (VFSReferenceFileSystem).
    uint32_t mount_reference(const std::string& prefix, const std::string& target_path);

    // The file-access log: one line per open while on, in bundles/<script name>.xml below the root's folder.
    void set_open_log_enabled(bool on);
    bool open_log_enabled() const { return log_enabled_; }
    void set_script_name(const std::string& name);
    const std::string& script_name() const { return script_name_; }
    // The log is written, and bundles answer, only while this is set. Nothing in the engine clears it.
    bool bundles_enabled() const { return bundles_enabled_; }
    void set_bundles_enabled(bool on) { bundles_enabled_ = on; }
    // The folder that the log is written to.
    std::string log_folder();
    // What loads keep of the folders they read to match names without case (platform::KeptFoldedListings):
    // documents and scripts loaded one by one from a folder read it once to learn that their derived files are
    // missing, not once per load.
    platform::KeptFoldedListings& folded_listings() { return folded_listings_; }

protected:
    void open_made(const std::string& path, const std::string& mode) override;

private:
    void open_log();

    bool log_enabled_ = false;
    bool bundles_enabled_ = true;
    // Not open while logging is off, or when the log file could not be opened: the lines are then dropped.
    platform::FileHandle log_;
    platform::KeptFoldedListings folded_listings_;
    std::string script_name_ = "script_not_set";
};

// A mountable alias: every request goes to another file system with a fixed folder put before the path. A
// request that comes back through the same alias more than a fixed number of times is going round a loop of
// aliases: it throws DiskError "Reference mount " + alias + " of " + prefix + " leads back to itself" (an empty
// alias or prefix, the root, reads "the root"), rather than recursing until the stack runs out.
class VFSReferenceFileSystem : public FileSystem {
public:
    // `alias` names the alias in that error: the prefix it is mounted under.
    VFSReferenceFileSystem(FileSystem* target, const std::string& prefix, const std::string& alias = std::string());

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    Archive open(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    bool is_link(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    uint64_t last_write_time(const std::string& path) override;
    uint64_t last_change_time(const std::string& path) override;
    // The virtual file system never writes through an alias; direct calls still forward.
    bool is_read_only() override;
    // The target's view below the aliased folder, read-only as the alias is.
    std::unique_ptr<FileSystem> beneath(const std::string& folder) override;
    // The target's answering view of the aliased path, seen below the aliased folder and read-only as the alias is.
    std::unique_ptr<FileSystem> answering_view(const std::string& path, FileSystem** holder) override;

    const std::string& prefix() const { return prefix_; }
    FileSystem* target() const { return target_; }

    // Counts one request passing through the alias while it lasts (views of the aliased folder count theirs here
    // too); throws when the request goes round.
    class Pass {
    public:
        explicit Pass(VFSReferenceFileSystem& alias);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        VFSReferenceFileSystem& alias_;
    };

private:
    FileSystem* target_;
    std::string prefix_;
    std::string alias_;
    int passes_ = 0;  // requests passing through now, one inside another
};

// Operations on the published virtual file system; calling one while none exists stops the process.
bool vfs_exists(const std::string& path);
bool vfs_is_dir(const std::string& path);
void vfs_list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns, bool directories);
uint64_t vfs_last_write_time(const std::string& path);
Archive vfs_open(const std::string& path, const std::string& mode);
std::string vfs_full_path(const std::string& path);
std::string vfs_root_system_path();

}  // namespace kst
