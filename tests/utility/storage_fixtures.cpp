/*
 * Helpers that turn storage state into plain text or predictable bytes for comparison. A cached
 * folder tree is printed line by line, and the same printer applied to a newly rebuilt cache over
 * the same root gives the text to hold it against. A memory-backed store stands in for a file,
 * with reads that can be cut short and a flag that reports its destruction.
 */
#include "storage_fixtures.h"

#include <algorithm>
#include <cstring>

#include "utility/disk_error.h"

namespace kst::testing {

// Exceptions of other types pass through to the caller.
std::string disk_error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const DiskError& error) {
        return error.what();
    }
    return "(no disk error)";
}

bool ends_with(const std::string& text, const std::string& tail) { return text.ends_with(tail); }

std::string describe_tree(CachedDiskFileSystem& cache) {
    cache.exists(std::string());
    std::string text;
    for (const auto& [key, folder] : cache.directories()) {
        // A folder keyed a, read and known, with file c.txt and subfolder b, prints as "a: (read,
        // known) c.txt | b".
        text += key + ":";
        // Whether the folder was read, and is known by what it is: paths below it are answered from the cache or
        // asked of the disk by these.
        text += folder.read ? " (read" : " (not read";
        text += folder.known ? ", known)" : ", unknown)";
        for (const std::string& name : folder.files) text += " " + name;
        text += " |";
        for (const std::string& name : folder.dirs) text += " " + name;
        for (const std::string& name : folder.nowhere) text += " ~" + name;
        for (const std::string& name : folder.spelled_apart) text += " ^" + name;
        // What the system refused there, where it refused anything.
        for (const auto& [name, spellings] : folder.refused) {
            for (const auto& [spelling, error] : spellings) text += " !" + spelling + "=" + std::to_string(error);
        }
        if (folder.list_refusal != 0 || folder.search_refusal != 0) {
            text +=
                " !list=" + std::to_string(folder.list_refusal) + " !search=" + std::to_string(folder.search_refusal);
        }
        text += "\n";
    }
    return text;
}

// The second cache is separate, so the given one is asked for its root and nothing else.
std::string describe_fresh_tree(const CachedDiskFileSystem& cache) {
    CachedDiskFileSystem fresh(cache.root());
    fresh.rebuild();
    return describe_tree(fresh);
}

std::string pattern_bytes(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        // The unsigned arithmetic wraps, so equal count and seed give equal bytes, and the top
        // eight bits of the state become the next byte.
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

ProbeStore::~ProbeStore() {
    if (destroyed_ != nullptr) *destroyed_ = true;
}

uint32_t ProbeStore::write(uint64_t position, const void* bytes, uint32_t count) {
    // A gap before position is filled with zeros: four bytes written at 10 into an 8-byte buffer
    // make it 14 long, with bytes 8 and 9 zero.
    if (bytes_.size() < position + count) bytes_.resize(position + count);
    std::memcpy(&bytes_[position], bytes, count);
    return count;
}

uint32_t ProbeStore::read(uint64_t position, void* bytes, uint32_t count) {
    if (position >= bytes_.size()) return 0;
    uint64_t n = std::min<uint64_t>(count, bytes_.size() - position);
    // Cut after clamping to the end: with 10 bytes stored, a read of 8 at position 6 could give 4,
    // and short_by 1 makes it 3. A short_by of 4 or more gives 0 instead of wrapping below zero.
    n = n > short_by ? n - short_by : 0;
    std::memcpy(bytes, bytes_.data() + position, n);
    return static_cast<uint32_t>(n);
}

}  // namespace kst::testing
