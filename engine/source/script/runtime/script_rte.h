#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/singleton.h"
#include "script/compiler/scanner.h"
#include "script/library.h"
#include "script/script_value.h"
#include "script/slot_pool.h"
#include "utility/archive.h"

namespace kst {
class FileSystem;
class MountTable;
}  // namespace kst

namespace kst::script {

class ScriptVM;
class VMError;
struct CompiledScript;

// The process-wide entry point for running scripts. It finds a script's source (".ksf") or compiled file
// (".kxe") through the virtual file system, compiles the source when needed, may cache the result as a
// compiled file, keeps every loaded script once, and instantiates programs over a chain of libraries: the
// caller's extra library, the global library, the script folder's "lib\" folder and the root folder. Native
// code calls script functions by name; script errors come back naming the script and the line.
class ScriptRTE : public Singleton<ScriptRTE> {
public:
    class Error;
    class ArchiveScanner;
    class DirectoryLibrary;
    class RunningScript;

    // How compiled files are used and written:
    //   0 use when up to date, never write;  1 use, write without lines;  2 use, write with lines;
    //   3 always compile, write without lines;  4 always compile, write with lines.
    // Any other mode behaves as 1.
    ScriptRTE(const std::string& root, int32_t mode);
    ScriptRTE(const ScriptRTE&) = delete;
    ScriptRTE& operator=(const ScriptRTE&) = delete;
    // Releases the scripts still running, then every record.
    ~ScriptRTE();

    // The library offered to every program after the caller's own, or null; not owned.
    Library* global_library() const noexcept { return global_library_; }
    void set_global_library(Library* library) noexcept { global_library_ = library; }
    // Compiled files are then loaded without their line tables.
    void set_skip_line_tables(bool skip) noexcept { skip_line_tables_ = skip; }
    // Sources, compiled files and the folders of directory libraries are then found, read and written as the
    // script file library reaches files without roots (MountTable::confined): nothing whose real place lies
    // outside the folders of the mounted file systems. A link is followed only while it stays inside them; a
    // script whose source a link leads out of is refused, a folder link leading out offers nothing to import,
    // and a compiled file that a link leads out of is stale (the source replaces it, the link itself).
    void set_confined(bool confined) noexcept { confined_ = confined; }
    bool confined() const noexcept { return confined_; }

    int32_t mode() const noexcept { return mode_; }
    // Normalised, with a trailing separator (empty for the file system's root).
    const std::string& root() const noexcept { return root_; }

    // Loads the script (once per environment) and instantiates it at its normalised path.
    RunningScript* run_file(const std::string& name, Library* extra = nullptr);
    // Compiles the text anew and instantiates it.
    RunningScript* run_text(const std::string& text);

    // The script's handle: from the index when it was loaded before, else from its compiled file when that is
    // up to date and valid, else compiled from its source (and cached as the mode asks).
    uint32_t load_script(const std::string& name);
    // The text is compiled every time and never indexed.
    uint32_t load_text(const std::string& text);
    // A free script handle, its use count 0 and its record empty; loading fills the record.
    uint32_t allocate_slot() { return scripts_.allocate_slot(); }
    // A new program of the script, its declaration section run. On any failure everything made here is
    // released again; a script error becomes an Error naming the script and the line.
    RunningScript* instantiate(uint32_t script, const std::string& path, Library* extra);
    // A running script this environment does not know is ignored; one whose code is still running is refused.
    void release_script(RunningScript* running);

    // Calls a global function of a running script; void, running nothing, when it has no such function.
    ScriptValue call_program_function(RunningScript* running, idstring function, const ArgList& arguments);

    // The script name, the line in brackets and the message; "???" and -1 when the position lies in no script.
    std::string format_error(const VMError& error) const;
    // The Error of format_error; when memory is out, that of Error::out_of_memory at the same place.
    Error error_from(const VMError& error) const noexcept;
    // One line per active call, innermost first: a tab, the script name and the line in brackets.
    std::string format_call_stack() const;
    // The script holding the code position and the source line there (left alone when the script has no line
    // there); false when no running script holds it.
    bool find_position(const uint8_t* position, int32_t& line, std::string& name) const;

    // The class records of every running script's program and of the programs its libraries imported.
    void collect_class_statistics(ClassRecordList& records) const;

    // The number of script handles taken (loaded scripts), and of running scripts.
    int32_t loaded_count() const noexcept { return scripts_.live(); }
    size_t running_count() const noexcept { return running_.size(); }
    // The number of programs and libraries using a loaded script.
    int32_t use_count(uint32_t script) const { return scripts_.count(script); }

private:
    struct ScriptRecord {
        bool loaded = false;
        // The key followed by ".ksf", or "<string>".
        std::string name;
        // The normalised script name, or "<string>" for text, which is never indexed.
        std::string key;
        std::vector<uint8_t> code;
        // One entry per code byte, -1 where no line is known; empty without a line table.
        std::vector<int32_t> lines;
    };
    // The record whose code holds the position, with the source line there when it has one; null when none.
    const ScriptRecord* record_at(const uint8_t* position, int32_t& line) const noexcept;

    // What a folder offers to imports: script base names and subfolder names, lower case.
    struct FolderListing {
        std::set<std::string> scripts;
        std::set<std::string> folders;
    };
    // Listed through the virtual file system (or its confined view) on first use and kept for the environment's
    // life; a listing error leaves and records nothing, and a folder that a link leads out of offers nothing.
    const FolderListing& folder_listing(const std::string& folder);

    // load_script of a key that is not indexed yet: the files found, read, compiled and cached.
    uint32_t load_script_files(const std::string& key);
    uint32_t add_record(const std::string& name, const std::string& key, std::vector<uint8_t> code,
                        std::vector<int32_t> lines);
    // Drops one use; the record goes with its last use when release_unused is set or it is not indexed.
    void drop_use(uint32_t script, bool release_unused);
    void free_record(uint32_t script);
    // Runs a new program's declaration section from the script's code; a script error becomes an Error.
    void run_program(ScriptVM& program, uint32_t script);
    // Compiles the archive's text; an Error with the compiler's messages when it fails.
    static CompiledScript compile(Archive& source);
    // The compiled file cached when the mode asks for it, carrying the last-write time `compiled_time`; a failed
    // write leaves no file under the name.
    void write_compiled(FileSystem& files, const std::string& path, const CompiledScript& compiled,
                        const std::string& source_name, uint64_t compiled_time);
    // The file system that scripts are found, read and cached through: the virtual file system, or when
    // confined a view of it made from the mounts of the moment, which `view` then holds.
    MountTable& script_files(std::unique_ptr<MountTable>& view) const;

    Library* global_library_ = nullptr;
    std::map<std::string, uint32_t> script_index_;
    SlotPool<ScriptRecord> scripts_;
    std::map<const RunningScript*, std::unique_ptr<RunningScript>> running_;
    int32_t mode_;
    std::string root_;
    bool skip_line_tables_ = false;
    bool confined_ = false;
    // The script files and subfolders of every folder that a directory library has looked into, by folder.
    std::map<std::string, FolderListing> folders_;
};

class ScriptRTE::Error : public ErrorWithCStack {
public:
    using ErrorWithCStack::ErrorWithCStack;
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() override;

    // "<name><extension>(<line>): Out of memory", made without asking for memory, which may be gone: the text is
    // kept inside the error (a name too long for it is cut).
    static Error out_of_memory(std::string_view name, std::string_view extension, int32_t line) noexcept;
    const char* what() const noexcept override;

private:
    explicit Error(const ErrorWithCStack& prototype) noexcept : ErrorWithCStack(prototype) {}

    std::array<char, 256> kept_text_{};
};

// A program made by instantiate, with the libraries made for it; owned by the environment.
class ScriptRTE::RunningScript {
public:
    RunningScript(const RunningScript&) = delete;
    RunningScript& operator=(const RunningScript&) = delete;
    // The program first, then the libraries in creation order.
    ~RunningScript();

    ScriptVM& program() const { return *program_; }
    ScriptRTE& environment() const { return *environment_; }
    uint32_t script() const noexcept { return script_; }

private:
    friend class ScriptRTE;
    RunningScript() = default;

    ScriptRTE* environment_ = nullptr;
    uint32_t script_ = 0;
    // In creation order; the program uses the first (the union of them all).
    std::vector<std::unique_ptr<Library>> libraries_;
    std::unique_ptr<ScriptVM> program_;
};

// Reads script text from an archive line by line; every line, the last included, ends in a line feed.
class ScriptRTE::ArchiveScanner : public Scanner {
public:
    explicit ArchiveScanner(Archive& archive) : archive_(archive) {}

    std::string source_name() const override;
    int next_char() override;

private:
    Archive& archive_;
    std::string line_;
    // -1 when the next line must be read.
    int64_t position_ = -1;
};

}  // namespace kst::script
