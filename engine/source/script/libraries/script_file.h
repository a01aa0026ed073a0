#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/member_binding.h"
#include "script/script_value.h"
#include "utility/archive.h"

namespace kst {

class FileSystem;
class MountTable;
class XMLNode;
namespace script {
class ScriptVector;
}

// An open file for scripts: an archive with line-oriented text members. Scripts own it: it closes with "close"
// or with its last script value. A mode that empties the file ("w" without "r") saves it whole, as the file
// systems' mode w does: the new contents go beside the file and take its place when the script file closes,
// unless the save failed: a refused write, or a script error that ended the script holding the file in a
// local value (its frames are let go while the error passes). Every other mode writes in the file itself.
class ScriptFile final : public script::ScriptBound<ScriptFile> {
public:
    static constexpr uint32_t script_type_key = 0x5D660A0A;
    static constexpr const char* script_type_name = "<ScriptFile>";
    static constexpr const char* script_signature_name = "ScriptFile";
    // The longest text that "read" or "gets" hands out.
    static constexpr uint64_t max_read_bytes = uint64_t(64) << 20;
    static void register_members(script::IdIndex& table);

    // Opens the path through the virtual file system below the roots (all of it when none are given), reaching
    // nothing outside them (MountTable::confined); the archive has no store when nothing could be opened. A
    // path that leads out of them throws PathRefused.
    ScriptFile(const std::string& path, const std::string& mode, std::vector<std::string> roots = {});
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;
    ~ScriptFile() override;

    void on_unreferenced() override;

    // Script members. Reading and writing a file that did not open raise a script error. "close" raises
    // "Cannot replace " + path + ": " + the system's reason when the new contents could not take the file's place.
    void close();
    void puts(const std::string& text);
    std::string gets();
    bool at_end();
    std::string read();
    void write(const std::string& text);
    void print(const script::ArgList& arguments);
    void printf(const script::ArgList& arguments);

    const Archive& archive() const { return archive_; }

private:
    // Held by a member while it calls out to script code, which may close this file meanwhile.
    class CallOut;

    // The archive, or the script error of a file that is not open.
    Archive& open_archive();
    // Deletes the object; during a call-out script values see it destroyed at once, and the object itself goes
    // when the call-out ends.
    void dispose();

    Archive archive_;
    std::string path_;
    int32_t call_outs_ = 0;
    bool disposed_ = false;
};

// The stand-in for a file that scripts may not have: it reads nothing and writes nowhere.
class NullScriptFile final : public script::ScriptBound<NullScriptFile> {
public:
    static constexpr uint32_t script_type_key = 0x173E0D80;
    static constexpr const char* script_type_name = "<NullScriptFile>";
    static void register_members(script::IdIndex& table);

    NullScriptFile(const std::string& path, const std::string& mode);
    void on_unreferenced() override;

    void close() {}
    void puts(const std::string&) {}
    std::string gets() { return std::string(); }
    bool at_end() { return true; }
    std::string read() { return std::string(); }
    void write(const std::string&) {}
    void print(const script::ArgList&) {}
    void printf(const script::ArgList&) {}
};

// The file operations that scripts call, acting on the virtual file system. Scripts come from content authors
// and mods, so every path is confined: paths holding ".", "..", a drive form (":") or a zero byte are refused,
// and with roots given only those folders and what lies below them can be reached. Nothing is read, written,
// created, listed, copied or deleted whose real place lies outside them (outside the folders of the mounted
// file systems when no roots are given): links are followed only while they stay inside, and a path that a
// link leads out of is refused like the others. Deletion refuses the root, the given roots, mount points and
// paths that lead through a link, removes a link itself rather than what it points at, and removes a folder's
// contents through the descriptors of the folders that hold them.
//
// A refused path answers false ("exists", "is_dir", "make_dir", "delete_file", "copy_file", "can_write_to"),
// the empty text ("system_path"), or raises the script error "Refused path: " + path.
class ScriptFileSystem final : public script::ScriptBound<ScriptFileSystem> {
public:
    static constexpr uint32_t script_type_key = 0x2C1F5E37;
    static constexpr const char* script_type_name = "<ScriptFileSystem>";
    static constexpr const char* probe_name = "__vesk_test_file.txt";
    static constexpr int max_delete_depth = 64;
    static constexpr uint32_t copy_chunk_bytes = 16384;
    static void register_members(script::IdIndex& table);

    // Folders of the virtual file system; none for all of it.
    explicit ScriptFileSystem(const std::vector<std::string>& roots = {});

    // The normalised path when scripts may use it.
    std::optional<std::string> confined(const std::string& path) const;

    // Script members.
    script::ScriptValue open(const std::string& path, const std::string& mode);
    void close(script::ScriptValue file);
    bool exists(const std::string& path);
    bool is_dir(const std::string& path);
    std::string system_path(const std::string& path);
    std::string full_path(const std::string& path);
    script::ScriptVector* list(const std::string& folder, const std::string& patterns, bool folders);
    XMLNode* parse_xml(const std::string& path);
    bool make_dir(const std::string& path);
    // A file, or a folder with everything in it.
    bool delete_file(const std::string& path);
    // Into a folder, the copy takes the source's (lower-case) name. A copy onto the source itself does nothing.
    bool copy_file(const std::string& source, const std::string& target);
    // Whether a file can be made at the path, or in it when it is a folder; leaves no new file behind.
    bool can_write_to(const std::string& path);

    const std::vector<std::string>& roots() const { return roots_; }

private:
    std::string checked(const std::string& path) const;
    // The virtual file system as far as these roots reach, built from the mounts of the moment.
    std::unique_ptr<MountTable> reach() const;
    bool removable(const std::string& path) const;
    // The roots and mount points below a path that deletion leaves, relative to it.
    std::vector<std::string> spared_below(const std::string& path) const;
    bool write_copy(FileSystem& files, const std::string& source, const std::string& target);

    std::vector<std::string> roots_;
};

}  // namespace kst

namespace kst::script {
// The file of a script value: null for the void value; any other value that is no script file raises
// "Value is not of type <ScriptFile> it is of type " + its type name.
template <>
ScriptFile* value_cast<ScriptFile*>(const ScriptValue& value);
}  // namespace kst::script
