#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"

namespace kst {

class ReplacingFileDataStore;

// A disk file system that answers existence, kind and listing questions from a copy of its folder tree, made
// by rebuild() and kept equal to what a fresh rebuild would find through every change made through it: opens
// that write (a "w" save's name is listed once its contents are in place, and never after a dropped save; the
// new contents' own file is listed while it is there, as the disk shows it), open_new, folder creations,
// removals, renames, tree removals, and the confined views that beneath() gives. A change reaches every name
// under which the cache holds the folder it was made in (folders reached through links), and links whose
// target appears or goes change kind. Changes made on the disk by anyone else stay unseen until the next
// rebuild; so a name the cache holds in no spelling is made as asked, its folder not read for another spelling of
// it (a save costs what its own name does, however crowded the folder), and one that another program made since
// then is left beside it rather than replaced. Nothing is cached until the owner calls rebuild().
class CachedDiskFileSystem : public DiskFileSystem, private platform::KnownFolderNames {
public:
    struct Folder {
        std::set<std::string> files;  // lower-case names
        std::set<std::string> dirs;
        // Names among `files` that a look-up finds nothing at: the entry a lower-case path reaches is a link whose
        // target is missing. They are listed, as the disk lists them, but do not exist.
        std::set<std::string> nowhere;
        // Names spelled here in more than one way in case. Which entry a path through one reaches depends on the
        // spelling asked (its own where it is there, else the first in byte order), so such paths are asked of the
        // disk.
        std::set<std::string> spelled_apart;
        // What the scan found at the key, when it read it; a folder known only from a path has nothing here.
        bool read = false;
        bool known = false;  // whether `identity` holds
        platform::FolderIdentity identity;
        std::string os_path;
        // What the system refused when the scan read the folder, so that paths through it are refused as the disk
        // refuses them: names it would not follow (a link that leads round in a loop), each spelling in case of such
        // a name in listing order with its errno (0 where it was allowed: a path takes its own spelling first, else
        // the first, as the disk does), and the folder's own listing and search (the errno, 0 when allowed).
        using RefusedNames = std::map<std::string, std::vector<std::pair<std::string, int>>, std::less<>>;
        RefusedNames refused;
        int list_refusal = 0;
        int search_refusal = 0;
    };

    explicit CachedDiskFileSystem(const std::string& root = std::string());
    ~CachedDiskFileSystem() override;
    CachedDiskFileSystem(const CachedDiskFileSystem&) = delete;
    CachedDiskFileSystem& operator=(const CachedDiskFileSystem&) = delete;

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    Archive open(const std::string& path, const std::string& mode) override;
    Archive open_new(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    // The walk of FileSystem::remove_tree, with what is left of the folder read again once at the end rather
    // than each removal entered on its own.
    bool remove_tree(const std::string& path, int max_depth, const std::vector<std::string>& spared) override;
    // Names in byte order for each pattern in turn; patterns match the cached lower-case names exactly, with
    // a "*" that stops at the next dot ("*" and "*.*" alone match every name).
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    // The disk's confined view, whose changes reach this cache as this file system's own do.
    std::unique_ptr<FileSystem> beneath(const std::string& folder) override;

    // Empties the cache and scans the whole tree below the root, reading each folder once. A folder that leads
    // back to one of its own ancestors (a link loop) is listed but not entered again. What the system refuses (a
    // link that leads round in a loop, a folder that may not be read or searched) is kept, and exists, is_dir and
    // list refuse it as the disk does. Below a folder that was not entered, or that may be searched but not read,
    // they ask the disk: the cache does not know what is there.
    void rebuild();
    // Folders read by the last rebuild.
    size_t folders_scanned() const { return folders_scanned_; }

    // Keyed by the folder's normalised path with one trailing "\"; the root's key is empty.
    using Directories = std::map<std::string, Folder, std::less<>>;
    // The folders as the cache holds them now, asking nothing of the disk: a save that ends (where nothing may be
    // allocated) after its folder gained another cached name leaves its name there to the next call that answers
    // or changes something, and it is shown from then on.
    const Directories& directories() const { return directories_; }

    // Where a change lands: the operating-system path of the entry it touches, taken before the change (the folder
    // that holds the entry by its real path, so that a link on the way that the change moves or replaces does not
    // lose it, and the entry's name), with the engine path asked of this file system (empty when a view asked).
    struct Entry {
        std::string os_path;
        std::string hint;
    };
    // The entry of an engine path as this file system finds it.
    Entry entry(const std::string& path);
    // The entry at an operating-system path as a view walked to it.
    static Entry entry_at(const std::string& os_path, const std::string& hint = std::string());

    // The changes this file system follows, each told once the disk has had it, whether it was made through this
    // file system or through one of its views: the same change takes the same steps whoever made it.
    void made_new(const Entry& entry);
    void made_folder(const Entry& entry);
    void removed(const Entry& entry);
    // The folders of the tree at the entry as the cache holds them, taken before the tree is removed.
    std::set<platform::FolderIdentity> folders_in_tree(const Entry& entry) const;
    // What stays of each folder of the tree (`folders`, taken before; spared entries, those too deep) is read
    // again under every name the cache holds it by: links to it or into its sub-folders among them.
    void tree_removed(const Entry& entry, bool gone, const std::set<platform::FolderIdentity>& folders);
    void renamed(const Entry& from, const Entry& to);
    // Follows a write opened on the disk: a "w" save is brought up to date when its contents are in place or
    // dropped, other writing opens at once (the file a link at the entry leads to as well).
    void opened_for_writing(const Archive& archive, const std::string& mode, const Entry& entry);

private:
    // The path as the disk resolves it ("." and ".." taken lexically), normalised without leading or trailing
    // separator; false when it climbs above the root.
    static bool key_path(const std::string& path, std::string& cleaned);
    // The entry under the key, made empty when missing; a new entry is also entered in its parent's folders.
    Folder& folder(const std::string& key);
    // Brings the cache up to date with a change the disk has had at the operating-system path: the entry's name
    // in every cached name of its folder, the folder below it when that is new or another one (read again when
    // `again`), and the links whose target may have come or gone. `hint` is the engine path that was asked, whose
    // folder is entered when the cache does not know it yet (empty: none). With `through_link`, the file a link
    // at the path leads to is brought up to date as well.
    void changed(const std::string& os_path, const std::string& hint, bool through_link = false, bool again = false);
    // Erases the entry under the key and every entry below it.
    void forget_below(const std::string& key);
    // Reads the folder at the key and everything below it; `ancestors` are the identities of the folders above.
    void scan(const std::string& key, const std::string& os_path, std::vector<platform::FolderIdentity> ancestors);
    // Each key that the scan read one of the folders under, with its operating-system path: the folders' cached
    // names, links to them among them.
    struct CachedName {
        std::string key;
        std::string os_path;
    };
    std::vector<CachedName> cached_names(const std::set<platform::FolderIdentity>& folders) const;
    // The identities of the read folders from the root down to the key, the key's own included.
    std::vector<platform::FolderIdentity> ancestors_of(const std::string& key) const;
    // Enters the name of the folder at the operating-system path anew from the disk, in every key that holds
    // that folder (and in `hint_key` when the cache does not know that one yet). With `cached_spellings`, the
    // spellings of the name in case are taken as the cache holds them, where it holds that folder.
    void sync(const std::string& os_folder, const std::string& name, const std::string* hint_key, bool again,
              bool cached_spellings = true);
    // A folder with that identity whose names the scan read, or null.
    const Folder* read_folder(const platform::FolderIdentity& identity) const;
    // The spellings of the name in case in the folder at the operating-system path, as
    // platform::list_directory_named gives them. Where the cache holds that folder and the name there in at most
    // one spelling, only the entry spelled as given is looked at: a change made through this file system, which
    // is what calls for this, makes or replaces an entry under the name as found, so that the folder is read only
    // for a name the cache holds in another spelling.
    int spellings_of(const std::string& os_folder, const Folder* held, const std::string& name,
                     std::vector<platform::DirectoryEntry>& out) const;
    bool holds_no_spelling(const platform::FolderIdentity& identity, const std::string& folded) const override;
    // A name of a folder (known by what it is) to be entered anew under every cached name of the folder.
    struct StaleName {
        platform::FolderIdentity folder;
        std::string name;
    };
    // What a "w" save enters once its contents are in place or dropped, made when it opens: the save may end in
    // its store's destructor, where nothing may be allocated.
    struct SaveNote {
        platform::FolderIdentity folder;  // the folder it writes in, by what it is
        bool hinted = false;              // the folder was entered under `hint_key` when no read folder was it
        std::string hint_key;
        std::string name;    // the file's name, normalised
        std::string beside;  // the new contents' own name while they are written, normalised; empty when none
        // What the name stops being once the file is in place, a file rather than the link it may have been (one
        // that cannot be followed among them), unless another spelling of the name in case makes it that.
        bool link_goes = true;
        // No spelling of the name in case was there when the save opened.
        bool name_is_new = false;
        // The cache's `entries_` when the save opened.
        size_t entries_at_open = 0;
        std::string spelling;  // the file's name as the system holds it
        std::multiset<std::pair<platform::FolderIdentity, std::string>>::iterator open;  // in open_saves_
        std::vector<std::set<std::string>::node_type> names;  // `name`, one for each cached name of the folder
        // Handed to stale_names_ when the folder gained a cached name while the save was open, so that `names`
        // ran short.
        std::list<StaleName> stale;
        // As many, each with room for a new file's name of its own that the save may leave behind.
        std::vector<std::set<std::string>::node_type> left;
        // Handed to stale_names_, named with that file, when the folder gained a cached name while the save was
        // open, so that `left` ran short.
        std::list<StaleName> stale_left;
    };
    // Notes what a "w" save whose folder the cache has entered enters when it ends.
    void note_save(ReplacingFileDataStore* save, const std::shared_ptr<SaveNote>& note, const std::string& os_folder,
                   const std::string& name, const Entry& entry);
    // Whether the cache holds the save's folder under the key.
    static bool holds(const SaveNote& note, const std::string& key, const Folder& held) noexcept;
    // The save has put its contents in place (`placed`) or dropped them, and left the new file `left_behind`
    // beside them when it is not empty.
    void save_finished(SaveNote& note, bool placed, const std::string& left_behind) noexcept;
    // Whether the folder `name` of the holder's folder is still the one cached (another spelling of a name that
    // a save replaced), asked without allocating.
    bool folder_stays(Directories::iterator holder, const std::string& name) const noexcept;
    // Forgets the entries below the folder `name` of the holder's folder, without allocating.
    void forget_below_name(Directories::iterator holder, const std::string& name) noexcept;
    // Forgets that the entry `name` of the folder at the key is a link, without allocating.
    void forget_link(const std::string& key, const std::string& name) noexcept;
    // Walks the path as asked the way the disk walks it and throws `kind`, with the system's reason, where the disk
    // would refuse: a folder on the way that could not be searched or a name there that cannot be followed; with
    // `listing`, also where the folder it names could not be read. Says whether the cache can answer or only the
    // disk can: the path leads below a folder the scan did not enter or could not list, or through a name spelled
    // in more than one way in case.
    enum class Answer {
        cached,
        disk
    };
    Answer walk_as_the_disk(const std::string& path, DiskFailure kind, bool listing) const;
    // Whether the key, or a folder above it (the root included), is one whose names the cache does not hold: one
    // the scan listed but did not enter (a link back to an ancestor), or one the system would not list.
    bool in_folder_without_names(const std::string& key) const;
    // Reads the folder at the key again from the disk, with everything below it.
    void read_again(const std::string& key, const std::string& os_folder);
    // Enters the names that a finished save could not enter under every name of its folder.
    void catch_up_stale_names();
    // Links whose target came or went since they were read are entered anew.
    void sync_links();

    Directories directories_;
    // Key + name of each entry that is a symbolic link, with the name as the system spells it.
    std::map<std::string, std::string, std::less<>> links_;
    size_t folders_scanned_ = 0;
    bool removing_tree_ = false;  // removals wait for the tree removal's one update at its end
    // The folders and new contents' own names (normalised) of the saves still open: two saves may write beside
    // names that differ only in case, which the cache holds as one.
    std::multiset<std::pair<platform::FolderIdentity, std::string>> open_saves_;
    // Names that saves finished without entering everywhere, entered at the next call.
    std::list<StaleName> stale_names_;
    // A save put a file in place or left one, which may be what a link led nowhere to, or names were entered from
    // stale_names_: the links are entered anew at the next call (a save's end may not allocate), and stay owed
    // until that succeeds.
    bool links_stale_ = false;
    // Counts the times names were entered from the disk or by a save's end. A save's name that was there when it
    // opened may have gone and come back in another spelling while this moved: the save, put in place, then makes
    // its own spelling beside that one.
    size_t entries_ = 0;
    // Saves still open when this file system goes must not reach it.
    std::shared_ptr<CachedDiskFileSystem*> alive_;
};

// Wildcard match in which "?" is any one character and "*" matches the run of characters up to the next dot
// (nothing when the current character is a dot); no backtracking, case-sensitive. An empty name matches only
// an empty pattern, and a name used up before the pattern does not match.
bool wildcard_match_to_dot(const std::string& name, const std::string& pattern);

}  // namespace kst
