#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "script/idstring.h"

namespace kst {

// A parse cache file that cannot be read as one: what() is "<file>: corrupt XML parse cache: <problem>", and
// problem() the problem alone, for callers that fall back to the text the cache was made from.
class XMLCacheCorrupt : public ErrorWithCStack {
public:
    XMLCacheCorrupt(const std::string& file, const std::string& problem);
    ~XMLCacheCorrupt() override;
    const std::string& file() const { return file_; }
    const std::string& problem() const { return problem_; }

private:
    std::string file_;
    std::string problem_;
};

// A parse cache file that holds more than one read of it may take: what() is "<file>: <problem>", the problem naming
// the limit passed.
class XMLCacheOverLimit : public ErrorWithCStack {
public:
    XMLCacheOverLimit(const std::string& file, const std::string& problem);
    ~XMLCacheOverLimit() override;
    const std::string& file() const { return file_; }
    const std::string& problem() const { return problem_; }

private:
    std::string file_;
    std::string problem_;
};

// Bytes of text that the string tables of the calling thread have hashed to find or enter a text, as a running
// total: what writing a tree costs beyond the bytes written.
uint64_t string_table_hashed_bytes();

// The string table of a parse cache file: each distinct text once, numbered in the order of first use. The
// reader interns an entry's text only when a name first refers to it.
class XMLStringTable {
public:
    static constexpr uint32_t no_id = 0xFFFFFFFFu;

    uint32_t add(const std::string& text);
    // A name's entry is found by its id once added: a name many nodes share is hashed once.
    uint32_t add_id(script::idstring id);
    // The entry of a node's text, found first by the string's identity, so that a text many nodes share (copies,
    // a cache read) is hashed once per write. The strings must stay as they are until forget_node_texts(), which
    // ends each write.
    uint32_t add_node_text(const std::string& text);
    void forget_node_texts() noexcept { by_identity_.clear(); }
    // Appends an entry as read from a file, even when its text is already present; such entries are found by
    // index only (not by add or find).
    uint32_t append(std::string text);
    script::idstring get_id(uint32_t index);
    const std::string& text(uint32_t index) const { return entries_[index].text; }
    // The entry's text as one string that every node given it shares; made at the first request.
    std::shared_ptr<const std::string> shared_text(uint32_t index);
    uint32_t size() const { return uint32_t(entries_.size()); }
    // The index of a text that was added, or no_id.
    uint32_t find(const std::string& text) const;

private:
    struct Entry {
        std::string text;
        uint32_t id = no_id;
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, uint32_t> index_;
    std::unordered_map<uint32_t, uint32_t> by_id_;
    std::unordered_map<const std::string*, uint32_t> by_identity_;
    std::unordered_map<uint32_t, std::shared_ptr<const std::string>> shared_;
};

}  // namespace kst
