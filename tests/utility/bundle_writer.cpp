/*
 * Builds bundle files in memory for the tests. Adding files and folders grows a folder tree and
 * one string of packed bytes, with each offset counted from the start of that string; build then
 * joins header, index and data, shifting the offsets to their final places.
 */
#include "bundle_writer.h"

#include <cstring>

#include "utility/data_store.h"

namespace kst::testing {

BundleFolder& BundleWriter::folder_of(const std::string& path, std::string& leaf) {
    BundleFolder* folder = &root_;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            leaf = path.substr(start);
            return *folder;
        }
        // For "maps/b/c.tga" this enters or creates maps, then b, and leaves c.tga as the leaf for
        // the caller to add.
        const std::string name = path.substr(start, slash - start);
        auto it = folder->find(name);
        if (it == folder->end()) {
            it = folder->emplace(name, BundleEntry(SharedHandle<BundleFolder>(new BundleFolder))).first;
        }
        folder = it->second.children.get();
        start = slash + 1;
    }
}

void BundleWriter::add_file(const std::string& path, const std::string& bytes, uint8_t flags) {
    std::string leaf;
    BundleFolder& folder = folder_of(path, leaf);
    BundleEntry entry;
    // Taken before the bytes are appended, so it marks their start.
    entry.offset = data_.size();
    entry.size = static_cast<uint32_t>(bytes.size());
    entry.flags = flags;
    folder[leaf] = entry;
    data_ += bytes;
}

void BundleWriter::add_folder(const std::string& path, uint8_t flags) {
    std::string leaf;
    BundleFolder& folder = folder_of(path, leaf);
    auto it = folder.find(leaf);
    if (it == folder.end()) {
        it = folder.emplace(leaf, BundleEntry(SharedHandle<BundleFolder>(new BundleFolder))).first;
    }
    // An existing folder keeps its contents; only its flags change.
    it->second.flags = flags;
}

std::string BundleWriter::index_bytes(uint32_t base) const {
    Bundle bundle;
    bundle.header().version = version_;
    auto* store = new MemoryDataStore;
    Archive archive("index", store, 0, 0, true);
    bundle.write_index(archive, root_, base);
    return std::string(reinterpret_cast<const char*>(store->data()), store->size());
}

std::string BundleWriter::build() const {
    // Offsets have a fixed width, so the base does not alter the index size and a first pass can
    // measure it. A 29-byte index gives base 45.
    const size_t index_size = index_bytes(0).size();
    return bundle_header(version_) + index_bytes(static_cast<uint32_t>(16 + index_size)) + data_;
}

std::string bundle_header(uint32_t version) {
    std::string header = "BNDL";
    header.append(reinterpret_cast<const char*>(&version), 4);
    header.append(8, '\0');
    return header;
}

}  // namespace kst::testing
