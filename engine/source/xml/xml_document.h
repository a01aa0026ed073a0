#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "xml/xml_limits.h"
#include "xml/xml_node.h"

namespace kst {

class Archive;
class FileSystem;
class MountTable;
class XMLStringTable;

// Process-wide switches of XML loading, fixed at start-up (tests may change them).
struct XMLSwitches {
    bool includes = true;            // include elements are processed
    bool rethrow = true;             // parse and cache errors reach the caller; otherwise load gives false
    bool include_time_check = true;  // a cache older than a file it included is stale
    bool cache_write = false;        // a successful parse of the text writes the parse cache
};
XMLSwitches& xml_switches();

// A loaded XML document. The document node is itself the root element of the file; it keeps the entity and
// macro tables, its folder for relative includes and the files that its includes named.
class XMLDocument : public XMLNode {
public:
    static constexpr int cache_version = 1;

    XMLDocument();
    ~XMLDocument() override;
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;

    // Loads path through the virtual file system, from its parse cache when that is usable. A cache is taken and
    // written only by a document with its own macro table and no entities beyond the predefined ones, includes
    // processed; it is written only when errors reach the caller and no include was skipped.
    bool load(const std::string& path);
    // Loads, and includes, through this file system instead (not owned; null for the virtual file system).
    void set_file_system(FileSystem* files) { files_ = files; }
    FileSystem& file_system() const;
    // Parses XML held in memory; the text must outlive the call.
    bool parse_text(const std::string& text);
    bool parse(Archive& archive);

    void set_path(const std::string& path);
    void set_no_cache(bool flag) { no_cache_ = flag; }
    bool no_cache() const { return no_cache_; }
    const std::set<std::string>& included_files() const { return included_files_; }
    void add_included_file(const std::string& path);
    void merge_included_files(const XMLDocument& other);

    // An include that was skipped because its file was missing, empty or did not parse completely: the href as
    // written, the path of the document that named it, and why.
    struct SkippedInclude {
        std::string href;
        std::string document;
        std::string reason;
        bool operator==(const SkippedInclude&) const = default;
    };
    // Those of this document and of every document it included, in the order they were met.
    const std::vector<SkippedInclude>& skipped_includes() const { return skipped_includes_; }
    void add_skipped_include(const SkippedInclude& include) { skipped_includes_.push_back(include); }

    // An include without a fragment takes the children of its file's root element, never the root itself: the
    // href as written, the path of the document that named it, and the root's name, so that a reader can tell
    // when the root left unread is one it would have read (a user may include a file meant to be read whole).
    struct UnreadRoot {
        std::string href;
        std::string document;
        std::string element;
        bool operator==(const UnreadRoot&) const = default;
    };
    // Those of this document and of every document it included, in the order they were met; a cache records none.
    const std::vector<UnreadRoot>& unread_roots() const { return unread_roots_; }
    void add_unread_root(const UnreadRoot& root) { unread_roots_.push_back(root); }

    const std::string& directory() const { return directory_; }
    const std::string& file() const { return file_; }
    const std::string& path() const { return path_; }
    XMLEntityTable& entities() { return entities_; }
    XMLDefineTable* defines() const { return defines_; }
    bool owns_defines() const { return owned_defines_ != nullptr; }

    static bool includes_enabled() { return xml_switches().includes; }
    static bool include_time_check_enabled() { return xml_switches().include_time_check; }
    static bool cache_write_enabled() { return xml_switches().cache_write; }
    static bool rethrow_enabled() { return xml_switches().rethrow; }

    // Parse cache.
    // The name of the parse cache beside the document at path.
    std::string cache_path(const std::string& path) const;
    // Where the parse cache of the document at a path is looked up, timed and written: the file system that
    // answers for the text (without a text, for the cache), followed through mounts, aliases and views, so that a
    // namesake elsewhere never answers for it.
    struct CachePlace {
        CachePlace();
        CachePlace(CachePlace&&) noexcept;
        ~CachePlace();
        std::string name;  // cache_path of the document
        bool text_exists = false;
        std::unique_ptr<FileSystem> files;  // the document's file system reaching only the holder
        FileSystem* holder = nullptr;       // what answers; null when nothing does
    };
    CachePlace cache_place(const std::string& path) const;
    int read_cache_header(Archive& archive);
    bool read_cache(Archive& archive);
    void write_cache(Archive& archive);
    void write_node(Archive& out, const XMLNode& node, XMLStringTable& strings, uint32_t depth = 1);
    // Every node read is given `path` as its file name, shared.
    void read_node(XMLNode& node, Archive& in, const std::shared_ptr<const std::string>& path, XMLStringTable& strings,
                   uint32_t depth = 1);

    // The work counted by the last parse or cache read of this document, with what its includes did.
    const XMLParseBudget& work() const { return work_; }

    // An included document parses with the including document's macro table and budget (neither owned).
    void share_parse_state(XMLDefineTable* defines, XMLParseBudget* budget);

private:
    void reset_node();
    // Whether this document parses under the state every parse cache presumes.
    bool cache_state() const;
    void store_cache(FileSystem& files, const std::string& cache_name, uint64_t cache_time);
    // Whether the included files read from a cache record path as the name that wrote it; the record is taken out.
    bool written_by(const std::string& path);
    void write_node_at(Archive& out, const XMLNode& node, XMLStringTable& strings, uint32_t depth);

    XMLEntityTable entities_;
    XMLDefineTable* defines_ = nullptr;
    std::unique_ptr<XMLDefineTable> owned_defines_;
    std::string directory_;
    std::string file_;
    std::string path_;
    bool no_cache_ = false;
    std::set<std::string> included_files_;
    std::vector<SkippedInclude> skipped_includes_;
    std::vector<UnreadRoot> unread_roots_;
    XMLParseBudget* shared_budget_ = nullptr;
    XMLParseBudget work_;
    FileSystem* files_ = nullptr;
};

}  // namespace kst
