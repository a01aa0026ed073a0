#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "utility/archive.h"
#include "utility/shared_handle.h"

namespace kst {

class FileSystem;

// The 16 bytes at the start of a bundle file: "BNDL", the index version (1 or 2) and two reserved words.
struct BundleHeader {
    char magic[4] = {'B', 'N', 'D', 'L'};
    uint32_t version = 2;
    uint32_t reserved[2] = {0, 0};
};

struct BundleEntry;
// The entries of one folder by name, in byte order.
using BundleFolder = std::map<std::string, BundleEntry>;

// One index entry: a folder (with children, shared by every copy of the entry) or a file (offset and size in
// the bundle file). Flags 0 mark the entry removed, which hides it in the file systems mounted below.
struct BundleEntry {
    BundleEntry() = default;
    explicit BundleEntry(SharedHandle<BundleFolder> folder) : children(std::move(folder)), flags(1) {}

    bool is_folder() const { return children.get() != nullptr; }
    bool is_present() const { return flags != 0; }

    SharedHandle<BundleFolder> children;
    uint8_t flags = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
};

// One file that packs many: a 16-byte header, an index tree of folders and files, and the files' bytes.
// Index encodings:
//   version 2: per entry a tag byte: 1 folder (flags u8, name, then its content), 2 file (offset u64, size u32,
//              flags u8, name), 3 end of the folder; other tags are skipped.
//   version 1: per entry a u32: 0xFFFFFFFF folder (flags u8, name, content), 0xFFFFFFFE end of the folder,
//              any other value is a file's offset (then size u32, flags u8, name).
// Names are zero-terminated single path components; they must be lower case to be found.
//
// A bundle is outside input. Entries whose names could leave their folder (empty, ".", "..", or holding a
// separator) are read past and dropped, and folders may nest no deeper than max_folder_depth.
class Bundle {
public:
    static constexpr uint32_t max_folder_depth = 256;

    Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
    ~Bundle();

    // Lets go of the bundle file and the index; the header goes back to version 2.
    void close();
    // Keeps the file (its store is shared), reads the header and the index. A truncated header or index
    // raises the archive's range error; entries read before it stay.
    void open(Archive& file);
    // Reads the content of one folder, in the encoding of the header's version, into `folder`.
    void read_index(Archive& file, BundleFolder& folder);
    // Writes the content of one folder in the encoding of the header's version, adding `base` to every file
    // offset. A version 1 offset that does not fit 32 bits, or that would read back as a marker, is refused, and
    // so are folders nested deeper than max_folder_depth, which read_index would refuse. A refusal marks the
    // archive's save failed (Archive::fail).
    void write_index(Archive& file, const BundleFolder& folder, uint32_t base) const;

    // The entry of a path (removed or not), null when the index holds none. A removed folder answers for
    // every path below it. The last answer is kept for the next question about the same path.
    BundleEntry* find(const std::string& path);
    bool exists(const std::string& path);
    bool is_dir(const std::string& path);
    // A present file of non-zero size.
    bool is_file(const std::string& path);
    bool locate(const std::string& path, uint64_t* offset, uint32_t* size);
    bool has_entry(const std::string& path);
    // A window of the bundle file over a present file (of any size), named with the path as asked; the
    // archive without a store otherwise.
    Archive open_file(const std::string& path);
    // Appends, in name order, the present folders or files of a present folder. The top folder has no path
    // and is not listed.
    void list(const std::string& path, bool directories, std::vector<std::string>& out);
    // Whether any path of the index (removed entries too) is a file in `other`; paths are "\" + name for the
    // top entries and parent + "\" + name below.
    bool any_entry_is_file_in(FileSystem& other) const;

    // For building an index in code; the kept lookup is forgotten.
    BundleFolder& root() {
        forget_lookup();
        return root_;
    }
    const BundleFolder& root() const { return root_; }
    BundleHeader& header() { return header_; }
    const BundleHeader& header() const { return header_; }
    const Archive& archive() const { return archive_; }

private:
    void forget_lookup();

    std::string cached_path_;
    BundleEntry* cached_entry_ = nullptr;
    BundleFolder root_;
    Archive archive_;
    BundleHeader header_;
};

}  // namespace kst
