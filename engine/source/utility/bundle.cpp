/*
 * Turns the index of a bundle file into a tree of nested maps and back, and answers path questions
 * from that tree. open() reads the header, then read_index() fills the tree in the encoding of the
 * header's version; write_index() sends a tree out through IndexWriter, whose fields must keep the
 * order and width read_index() expects. The lookups go through find(), which keeps its last answer
 * as a pointer into the tree, so that answer must be forgotten when the tree is emptied or
 * refilled. File contents stay in the kept archive, and open_file() gives windows onto them.
 */
#include "utility/bundle.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "utility/file_system.h"

namespace kst {

namespace {

// No caller asks for this path, so it stands for "no lookup made yet".
const std::string& no_lookup_path() {
    static const std::string path = std::string("file_name_that_should_never_exist_:\\/$") + '\x01';
    return path;
}

constexpr uint8_t tag_folder = 1;
constexpr uint8_t tag_file = 2;
constexpr uint8_t tag_end = 3;
constexpr uint32_t marker_folder = 0xFFFFFFFF;
constexpr uint32_t marker_end = 0xFFFFFFFE;

// A name that stands for one component inside its folder and nothing else.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string::npos;
}

template <class T>
T read_value(Archive& file) {
    T value{};
    file.read(value);
    return value;
}

struct IndexWriter {
    Archive& file;
    uint32_t version;
    uint32_t base;

    // Walks the folders with a list of those open, innermost last, never by recursion; a folder nested deeper
    // than read_index accepts is refused, so that every index written can be read back.
    void folder(const BundleFolder& top) {
        struct Open {
            const BundleFolder* entries;
            BundleFolder::const_iterator next;
        };
        std::vector<Open> open_folders{{&top, top.begin()}};
        while (!open_folders.empty()) {
            Open& current = open_folders.back();
            // The top folder gets an end mark as well, so an empty tree still yields one; without
            // it read_index() would read on past the index.
            if (current.next == current.entries->end()) {
                end_folder();
                open_folders.pop_back();
                continue;
            }
            // The iterator moves on before a child folder is pushed: the push may reallocate the
            // list and leave `current` dangling, and the walk must resume after this child. `name`
            // and `entry` refer to the map's node, which the push does not touch.
            const auto& [name, entry] = *current.next++;
            if (entry.is_folder()) {
                // The top folder counts in the list: at size 256 one more folder may be entered,
                // at 257 (the top and 256 nested ones) it is refused. read_index() makes the same
                // test.
                if (open_folders.size() > Bundle::max_folder_depth) refuse_depth();
                if (version == 2) {
                    file.write(tag_folder);
                } else {
                    file.write(marker_folder);
                }
                file.write(entry.flags);
                file.write_cstring(name);
                open_folders.push_back({entry.children.get(), entry.children->begin()});
            } else {
                write_file(name, entry);
            }
        }
    }

    void write_file(const std::string& name, const BundleEntry& entry) {
        if (version == 2) {
            // The base is a plain 32-bit count of bytes: widened, never sign-extended.
            if (entry.offset > UINT64_MAX - base) refuse(name);
            file.write(tag_file);
            // The test above keeps this sum from wrapping: with a base of 16 the highest offset
            // let through is UINT64_MAX - 16.
            file.write(entry.offset + base);
            file.write(entry.size);
            file.write(entry.flags);
            file.write_cstring(name);
        } else {
            // Version 1 offsets are 32 bits, and the two highest values are the index's own markers.
            const uint64_t offset = entry.offset + base;
            // The entry's own offset is tested too, since a huge 64-bit value could wrap in the
            // sum and look small. With offset 0xFFFFFFF0, a base of 0x0D gives 0xFFFFFFFD, the
            // highest value that passes; a base of 0x10 gives 0x100000000 and is refused.
            if (entry.offset > UINT32_MAX || offset >= marker_end) refuse(name);
            file.write(static_cast<uint32_t>(offset));
            file.write(entry.size);
            file.write(entry.flags);
            file.write_cstring(name);
        }
    }

    void end_folder() {
        if (version == 2) {
            file.write(tag_end);
        } else {
            file.write(marker_end);
        }
    }

    [[noreturn]] void refuse_depth() const {
        throw ErrorWithCStack("Bundle::write_index() " + file.name() + ": folders nested deeper than " +
                              std::to_string(Bundle::max_folder_depth) + " levels");
    }

    [[noreturn]] void refuse(const std::string& name) const {
        throw ErrorWithCStack("Bundle::write_index() the offset of " + name + " in " + file.name() +
                              " does not fit a version " + std::to_string(version) + " index");
    }
};

}  // namespace

Bundle::Bundle() : cached_path_(no_lookup_path()) {}

Bundle::~Bundle() = default;

// cached_entry_ points into root_, so this must run before entries are destroyed or right after; a
// kept null goes stale as well once entries are added.
void Bundle::forget_lookup() {
    cached_path_ = no_lookup_path();
    cached_entry_ = nullptr;
}

void Bundle::close() {
    forget_lookup();
    root_.clear();
    archive_ = Archive();
    header_ = BundleHeader();
}

void Bundle::open(Archive& file) {
    archive_ = file;
    root_.clear();
    forget_lookup();
    file.read_exact(header_.magic, sizeof(header_.magic));
    file.read(header_.version);
    file.read(header_.reserved[0]);
    file.read(header_.reserved[1]);
    read_index(file, root_);
}

void Bundle::read_index(Archive& file, BundleFolder& folder) {
    const uint32_t version = header_.version;
    // With another version nothing more is read and the folder stays as it was, so open() ends
    // with an empty bundle.
    if (version != 1 && version != 2) return;
    forget_lookup();
    // Folders open while reading, innermost last; nesting never turns into recursion.
    std::vector<BundleFolder*> open_folders{&folder};
    // Folders read but not kept (a duplicate or unusable name): alive until their content has been read.
    std::vector<SharedHandle<BundleFolder>> dropped;
    // Each pass reads one mark or entry into the innermost open folder. The loop ends with the top
    // folder's own end mark, not with the end of the file.
    while (!open_folders.empty()) {
        BundleFolder& current = *open_folders.back();
        bool is_folder = false;
        bool is_file = false;
        uint64_t offset = 0;
        if (version == 2) {
            const auto tag = read_value<uint8_t>(file);
            if (tag == tag_end) {
                open_folders.pop_back();
                continue;
            }
            is_folder = tag == tag_folder;
            is_file = tag == tag_file;
            if (is_file) offset = read_value<uint64_t>(file);
        } else {
            const auto marker = read_value<uint32_t>(file);
            if (marker == marker_end) {
                open_folders.pop_back();
                continue;
            }
            is_folder = marker == marker_folder;
            is_file = !is_folder;
            offset = marker;
        }
        if (is_folder) {
            const auto flags = read_value<uint8_t>(file);
            std::string name;
            file.read_cstring(name);
            if (open_folders.size() > max_folder_depth) {
                throw ErrorWithCStack("Bundle::read_index() " + file.name() + ": folders nested deeper than " +
                                      std::to_string(max_folder_depth) + " levels");
            }
            // This handle outlives the emplace: when the name is unusable or already taken, the
            // folder moves to `dropped`, so `inner` stays valid either way. Its content is then
            // read like that of a kept folder, which keeps the reader in step with the stream.
            SharedHandle<BundleFolder> children(new BundleFolder);
            BundleFolder* const inner = children.get();
            BundleEntry entry(children);
            entry.flags = flags;
            const bool kept = is_plain_name(name) && current.emplace(name, std::move(entry)).second;
            if (!kept) dropped.push_back(std::move(children));
            open_folders.push_back(inner);
        } else if (is_file) {
            BundleEntry entry;
            entry.offset = offset;
            entry.size = read_value<uint32_t>(file);
            entry.flags = read_value<uint8_t>(file);
            std::string name;
            file.read_cstring(name);
            // The name is tested only after all the fields are read, so a refused file does not
            // shift what follows. emplace leaves an existing entry alone: of two entries with one
            // name, the first wins.
            if (is_plain_name(name)) current.emplace(name, std::move(entry));
        }
    }
}

void Bundle::write_index(Archive& file, const BundleFolder& folder, uint32_t base) const {
    const uint32_t version = header_.version;
    if (version != 1 && version != 2) return;
    // An index stopped part-way is never put in place, also when the caller catches the error.
    try {
        IndexWriter{file, version, base}.folder(folder);
    } catch (...) {
        file.fail();
        throw;
    }
}

// Walks down the nested maps one component at a time. For "a\b\c" it looks up "a", then "b" among
// its children, then "c". If "a" is marked removed, its entry is the answer at once; if "b" is a
// present file, the answer is null.
BundleEntry* Bundle::find(const std::string& path) {
    if (path == cached_path_) return cached_entry_;
    std::string rest = normalize_path(path, false, false);
    BundleFolder* current = &root_;
    BundleEntry* answer = nullptr;
    for (;;) {
        const size_t separator = rest.find('\\');
        const auto it = current->find(rest.substr(0, separator));
        if (it == current->end()) break;
        BundleEntry& entry = it->second;
        // The last component, or a removed folder, which answers for everything below it.
        if (separator == std::string::npos || !entry.is_present()) {
            answer = &entry;
            break;
        }
        if (!entry.is_folder()) break;
        current = entry.children.get();
        rest.erase(0, separator + 1);
    }
    // Kept under the path as asked, before normalising, so another spelling of the same path is
    // walked again. A null answer is kept too.
    cached_path_ = path;
    cached_entry_ = answer;
    return answer;
}

bool Bundle::exists(const std::string& path) {
    const BundleEntry* entry = find(path);
    return entry != nullptr && entry->is_present();
}

bool Bundle::is_dir(const std::string& path) {
    const BundleEntry* entry = find(path);
    return entry != nullptr && entry->is_present() && entry->is_folder();
}

bool Bundle::is_file(const std::string& path) {
    const BundleEntry* entry = find(path);
    return entry != nullptr && entry->is_present() && !entry->is_folder() && entry->size != 0;
}

bool Bundle::locate(const std::string& path, uint64_t* offset, uint32_t* size) {
    const bool found = is_file(path);
    const BundleEntry* entry = found ? find(path) : nullptr;
    if (offset != nullptr) *offset = found ? entry->offset : 0;
    if (size != nullptr) *size = found ? entry->size : 0;
    return found;
}

// True for removed entries and for paths below a removed folder, which
// BundleFileSystem::is_hidden() relies on.
bool Bundle::has_entry(const std::string& path) { return find(path) != nullptr; }

Archive Bundle::open_file(const std::string& path) {
    const BundleEntry* entry = find(path);
    if (entry == nullptr || !entry->is_present() || entry->is_folder() || archive_.store() == nullptr) {
        return Archive();
    }
    // Refused when the bundle file does not hold the entry's bytes, whatever the mode it was opened in.
    Archive file(archive_, entry->offset, entry->size, false);
    file.set_name(path);
    return file;
}

void Bundle::list(const std::string& path, bool directories, std::vector<std::string>& out) {
    const BundleEntry* entry = find(path);
    if (entry == nullptr || !entry->is_present() || !entry->is_folder()) return;
    for (const auto& [name, child] : *entry->children) {
        if (child.is_present() && child.is_folder() == directories) out.push_back(name);
    }
}

bool Bundle::any_entry_is_file_in(FileSystem& other) const {
    struct Walker {
        FileSystem& other;
        bool folder(const BundleFolder& entries, const std::string& parent) {
            for (const auto& [name, entry] : entries) {
                const std::string path = parent + "\\" + name;
                if (other.exists(path) && !other.is_dir(path)) return true;
                // Removed folders are entered too. The recursion goes as deep as the tree, which
                // read_index() limits to max_folder_depth for an index it has read.
                if (entry.is_folder() && folder(*entry.children, path)) return true;
            }
            return false;
        }
    };
    return Walker{other}.folder(root_, std::string());
}

}  // namespace kst
