#include "script/runtime/script_rte.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "platform/directory.h"
#include "platform/file_times.h"
#include "script/bytecode/bytecode_check.h"
#include "script/compiler/compile.h"
#include "script/runtime/compiled_file.h"
#include "script/runtime/directory_library.h"
#include "script/union_library.h"
#include "script/vm/script_vm.h"
#include "script/vm/value_stacks.h"
#include "script/vm/vm_error.h"
#include "utility/data_store.h"
#include "utility/disk_error.h"
#include "utility/file_data_store.h"
#include "utility/virtual_file_system.h"

namespace kst::script {

namespace {

const std::string text_script_name = "<string>";

bool always_compiles(int32_t mode) { return mode == 3 || mode == 4; }

bool writes_lines(int32_t mode) { return mode == 2 || mode == 4; }

// The compiled file beside the source: the source's path with ".ksf" replaced, looked up in the file system that
// answers for the source, so that scripts of one name in different mounts keep their own compiled files.
std::string compiled_path_beside(const std::string& source) {
    std::string path = normalize_path(source, false, false);
    if (path.size() >= 4) path.resize(path.size() - 4);
    return path + ".kxe";
}

struct CompiledCandidate {
    bool present = false;
    // Its path leads out of the confined view: present, never used while there is a source.
    bool refused = false;
    FileTimes times;
};

CompiledCandidate look_for_compiled(FileSystem& files, const std::string& path) {
    CompiledCandidate candidate;
    try {
        candidate.present = files.exists(path) && !files.is_dir(path);
        if (candidate.present) candidate.times = file_times(files, path);
    } catch (const PathRefused&) {
        candidate.present = true;
        candidate.refused = true;
    }
    return candidate;
}

// The compiled file's code and lines when it can be used; otherwise why not.
CompiledFile read_usable_compiled(FileSystem& files, const std::string& path, bool want_lines) {
    CompiledFile file;
    try {
        Archive archive = files.open(path, "r");
        if (archive.store() == nullptr) {
            file.problem = "it cannot be opened";
            return file;
        }
        file = read_compiled_file(archive, want_lines);
    } catch (const DiskError& error) {
        // Refused by the system (a pipe, a file without read permission): unusable like any broken file.
        file = CompiledFile();
        file.problem = error.message();
        return file;
    } catch (const PathRefused&) {
        // Named by the path the environment asked for, not by the path below the mount that refused it.
        file = CompiledFile();
        file.problem = "Refused path: " + path;
        return file;
    }
    if (file.status != CompiledFile::Status::ok) return file;
    const BytecodeCheckResult check = check_bytecode(file.code, file.lines);
    if (!check.passed) {
        file.status = CompiledFile::Status::invalid;
        file.problem = "its code fails the check at offset " + std::to_string(check.offset) + ": " + check.problem;
    }
    return file;
}

}  // namespace

ScriptRTE::Error::~Error() = default;

namespace {

// Copied into each error made without memory: copies share the text, so making one asks for none.
const ErrorWithCStack out_of_memory_prototype("Out of memory");

// Appends as much of the text as fits, keeping the last byte for the terminating zero.
char* append_kept(char* at, char* end, std::string_view text) noexcept {
    const size_t room = static_cast<size_t>(end - at) - 1;
    const size_t taken = std::min(room, text.size());
    std::memcpy(at, text.data(), taken);
    return at + taken;
}

}  // namespace

ScriptRTE::Error ScriptRTE::Error::out_of_memory(std::string_view name, std::string_view extension,
                                                 int32_t line) noexcept {
    Error error(out_of_memory_prototype);
    char* const end = error.kept_text_.data() + error.kept_text_.size();
    char* at = append_kept(error.kept_text_.data(), end, name);
    at = append_kept(at, end, extension);
    at = append_kept(at, end, "(");
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, line);
    at = append_kept(at, end, std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
    at = append_kept(at, end, "): Out of memory");
    *at = '\0';
    return error;
}

const char* ScriptRTE::Error::what() const noexcept {
    return kept_text_[0] != '\0' ? kept_text_.data() : ErrorWithCStack::what();
}

ScriptRTE::ScriptRTE(const std::string& root, int32_t mode) : mode_(mode), root_(normalize_path(root, true)) {}

ScriptRTE::~ScriptRTE() {
    for (auto& [key, running] : running_) running.reset();
    running_.clear();
}

ScriptRTE::RunningScript* ScriptRTE::run_file(const std::string& name, Library* extra) {
    const uint32_t script = load_script(name);
    try {
        return instantiate(script, normalize_path(name), extra);
    } catch (const std::bad_alloc&) {
        // Memory ran out while the program was made, before its first line.
        throw Error::out_of_memory(scripts_.entry(script).name, "", -1);
    }
}

ScriptRTE::RunningScript* ScriptRTE::run_text(const std::string& text) {
    uint32_t script = 0;
    try {
        script = load_text(text);
        return instantiate(script, std::string(), nullptr);
    } catch (const std::bad_alloc&) {
        throw Error::out_of_memory(text_script_name, "", -1);
    }
}

uint32_t ScriptRTE::load_script(const std::string& name) {
    const std::string key = normalize_path(name);
    if (const auto indexed = script_index_.find(key); indexed != script_index_.end()) return indexed->second;

    try {
        return load_script_files(key);
    } catch (const std::bad_alloc&) {
        throw Error::out_of_memory(key, ".ksf", -1);
    } catch (const DiskError& error) {
        // A file the system refused is named by the message; where our code noticed it concerns no script author.
        throw Error("Script: " + key + ": " + error.message());
    } catch (const PathRefused&) {
        // Only the source is refused here: a compiled file that a link leads out of is stale.
        throw Error("Script: " + key + ": Refused path: " + key + ".ksf");
    }
}

MountTable& ScriptRTE::script_files(std::unique_ptr<MountTable>& view) const {
    VirtualFileSystem& files = *VirtualFileSystem::instance();
    if (!confined_) return files;
    view = files.confined({});
    return *view;
}

uint32_t ScriptRTE::load_script_files(const std::string& key) {
    // A folder read to match names without case (to learn that a compiled file is missing) is read once for all
    // the scripts loaded from it while it does not change.
    const platform::FoldedListingScope listings(&VirtualFileSystem::instance()->folded_listings());
    // Before the source is read: a source written later may have been read in a state that its time does not tell
    // from a later one.
    const uint64_t read_from = platform::file_clock_now();
    std::unique_ptr<MountTable> view;
    MountTable& files = script_files(view);
    const std::string source = key + ".ksf";
    const bool has_source = files.exists(source);
    std::string compiled_path = key + ".kxe";
    // The compiled file belongs to the mount that answers for the source (without a source, to the one that holds
    // it): looked for, checked and written there only, so that a script never runs or overwrites the compiled
    // file of a namesake in another mount.
    std::unique_ptr<FileSystem> holder;
    try {
        holder = files.answering_view(has_source ? source : compiled_path, nullptr);
    } catch (const PathRefused&) {
        if (has_source) throw;
        throw Error("Script: " + key + " has no source and its compiled file " + compiled_path +
                    " is invalid: Refused path: " + compiled_path);
    }
    if (has_source) compiled_path = compiled_path_beside(source);
    const CompiledCandidate cached = look_for_compiled(*holder, compiled_path);
    if (!has_source && !cached.present) throw Error("Script: " + key + " not found!");

    // Without a source the compiled file is all there is, whatever the mode. With one, it is used only when made
    // from the source as it stands: not when another file (an older one renamed or copied into its place with
    // its own time) has since replaced the source.
    const bool use_compiled =
        cached.present && (!has_source || (!cached.refused && !always_compiles(mode_) &&
                                           derived_from_current(cached.times, file_times(files, source))));
    if (use_compiled) {
        CompiledFile file = read_usable_compiled(*holder, compiled_path, !skip_line_tables_);
        if (file.status == CompiledFile::Status::ok) {
            const uint32_t script = add_record(source, key, std::move(file.code), std::move(file.lines));
            script_index_[key] = script;
            return script;
        }
        // A compiled file that cannot be used is stale: the source replaces it.
        if (!has_source) {
            throw Error("Script: " + key + " has no source and its compiled file " + compiled_path +
                        (file.status == CompiledFile::Status::wrong_magic ? " is not a compiled script"
                                                                          : " is invalid: " + file.problem));
        }
    }

    Archive archive = files.open(source, "r");
    if (archive.store() == nullptr) throw Error("Script: " + key + " cannot be opened");
    // Compiler messages name the script as run-time errors do.
    archive.set_name(source);
    CompiledScript compiled = compile(archive);
    if (mode_ != 0) {
        const std::optional<uint64_t> compiled_time = derived_write_time({files.last_write_time(source)}, read_from);
        if (compiled_time) write_compiled(*holder, compiled_path, compiled, source, *compiled_time);
    }
    const uint32_t script = add_record(source, key, std::move(compiled.code), positive_lines(compiled.lines));
    script_index_[key] = script;
    return script;
}

uint32_t ScriptRTE::load_text(const std::string& text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw Error("Script: the text is too long");
    const auto size = static_cast<uint32_t>(text.size());
    Archive archive(text_script_name, new ConstMemoryDataStore(text.data(), size), 0, size, false);
    CompiledScript compiled = compile(archive);
    return add_record(text_script_name, text_script_name, std::move(compiled.code), positive_lines(compiled.lines));
}

CompiledScript ScriptRTE::compile(Archive& source) {
    ArchiveScanner scanner(source);
    CompileResult result;
    try {
        result = compile_script(scanner, true);
    } catch (const std::bad_alloc&) {
        throw Error::out_of_memory(source.name(), "", scanner.line());
    }
    if (!result.ok) throw Error(result.errors);
    return std::move(result.script);
}

void ScriptRTE::write_compiled(FileSystem& files, const std::string& path, const CompiledScript& compiled,
                               const std::string& source_name, uint64_t compiled_time) {
    if (!fits_compiled_file(compiled.code.size())) return;
    try {
        // A whole-file save (mode w): the new contents take the name only when complete, replace a link there
        // rather than write through it, and leave nothing beside the file, also in a folder that only takes new
        // names. A compiled file is a cache: one that cannot be written is simply not written.
        Archive out = files.open(path, "w");
        if (out.store() == nullptr) return;
        auto* const replacing = dynamic_cast<ReplacingFileDataStore*>(out.store());
        if (replacing == nullptr) {
            // A file system that cannot save a file whole would show a cut compiled file to the next load.
            out.discard();
            return;
        }
        // Stamped with its source's time: one stamped with the moment of its save would answer for a source
        // changed in the same tick of the clock.
        replacing->give_write_time(compiled_time);
        write_compiled_file(out, compiled.code, compiled.lines, source_name, writes_lines(mode_));
        out.close();
    } catch (const std::bad_alloc&) {
        throw;  // memory out ends the load as itself, not as a file that could not be written
    } catch (const std::exception&) {
        // Not written: an error that stopped the writer drops the save as the archive goes.
    }
}

uint32_t ScriptRTE::add_record(const std::string& name, const std::string& key, std::vector<uint8_t> code,
                               std::vector<int32_t> lines) {
    const uint32_t script = allocate_slot();
    ScriptRecord& record = scripts_.entry(script);
    record.loaded = true;
    record.name = name;
    record.key = key;
    record.code = std::move(code);
    record.lines = std::move(lines);
    return script;
}

void ScriptRTE::drop_use(uint32_t script, bool release_unused) {
    if (scripts_.drop_ref(script) > 0) return;
    const auto indexed = script_index_.find(scripts_.entry(script).key);
    const bool is_indexed = indexed != script_index_.end() && indexed->second == script;
    if (!is_indexed) {
        free_record(script);
    } else if (release_unused) {
        script_index_.erase(indexed);
        free_record(script);
    }
}

void ScriptRTE::free_record(uint32_t script) {
    scripts_.reset_entry(script);
    scripts_.free_slot(script);
}

void ScriptRTE::run_program(ScriptVM& program, uint32_t script) {
    try {
        program.run(scripts_.entry(script).code);
    } catch (const VMError& error) {
        throw error_from(error);
    }
}

ScriptRTE::RunningScript* ScriptRTE::instantiate(uint32_t script, const std::string& path, Library* extra) {
    KST_ASSERT(script < scripts_.size() && scripts_.entry(script).loaded);
    std::unique_ptr<RunningScript> running(new RunningScript);
    running->environment_ = this;
    running->script_ = script;

    auto top = std::make_unique<UnionLibrary>();
    if (extra != nullptr) top->add(extra);
    if (global_library_ != nullptr) top->add(global_library_);
    auto root = std::make_unique<DirectoryLibrary>(*this, root_, global_library_);
    UnionLibrary& program_library = *top;
    running->libraries_.push_back(std::move(top));

    if (const size_t separator = path.rfind('\\'); separator != std::string::npos) {
        const std::string lib_folder = path.substr(0, separator + 1) + "lib\\";
        if (lib_folder != root_) {
            auto lib_fallback = std::make_unique<UnionLibrary>();
            lib_fallback->add(root.get());
            if (global_library_ != nullptr) lib_fallback->add(global_library_);
            auto lib = std::make_unique<DirectoryLibrary>(*this, lib_folder, lib_fallback.get());
            program_library.add(lib.get());
            running->libraries_.push_back(std::move(lib_fallback));
            running->libraries_.push_back(std::move(lib));
        }
    }
    program_library.add(root.get());
    running->libraries_.push_back(std::move(root));

    running->program_ = std::make_unique<ScriptVM>(&program_library);
    scripts_.add_ref(script);
    try {
        run_program(*running->program_, script);
    } catch (...) {
        // The error text is formed while the script is still in use; then everything made here goes.
        running.reset();
        drop_use(script, false);
        throw;
    }
    RunningScript* result = running.get();
    running_.emplace(result, std::move(running));
    return result;
}

ScriptRTE::RunningScript::~RunningScript() {
    program_.reset();
    for (auto& library : libraries_) library.reset();
}

void ScriptRTE::release_script(RunningScript* running) {
    const auto found = running_.find(running);
    if (found == running_.end()) return;
    if (running->program().running())
        throw Error("Script: " + scripts_.entry(running->script_).name + " cannot be released while its code runs");
    const uint32_t script = running->script_;
    std::unique_ptr<RunningScript> owned = std::move(found->second);
    running_.erase(found);
    owned.reset();
    drop_use(script, true);
}

ScriptValue ScriptRTE::call_program_function(RunningScript* running, idstring function, const ArgList& arguments) {
    if (running_.find(running) == running_.end()) {
        throw Error("Script: " + function.str() + " called on a script that is not running");
    }
    interpreter_state().call_sites.clear();
    try {
        return running->program().call_function(function, arguments);
    } catch (const VMError& error) {
        throw error_from(error);
    } catch (const std::bad_alloc&) {
        // Memory ran out on the way into the script, before its first line.
        throw Error::out_of_memory(scripts_.entry(running->script_).name, "", -1);
    }
}

const ScriptRTE::ScriptRecord* ScriptRTE::record_at(const uint8_t* position, int32_t& line) const noexcept {
    const auto address = reinterpret_cast<uintptr_t>(position);
    for (uint32_t script = 0; script < scripts_.size(); ++script) {
        const ScriptRecord& record = scripts_.entry(script);
        if (!record.loaded || scripts_.count(script) <= 0) continue;
        const auto first = reinterpret_cast<uintptr_t>(record.code.data());
        // The position is where reading had got to, so it may lie just past the last byte.
        if (address < first || address > first + record.code.size()) continue;
        const int32_t found = source_line_at(record.code, record.lines, position);
        if (found > 0) line = found;
        return &record;
    }
    return nullptr;
}

bool ScriptRTE::find_position(const uint8_t* position, int32_t& line, std::string& name) const {
    const ScriptRecord* record = record_at(position, line);
    if (record == nullptr) return false;
    name = record->name;
    return true;
}

ScriptRTE::Error ScriptRTE::error_from(const VMError& error) const noexcept {
    try {
        return Error(format_error(error));
    } catch (const std::bad_alloc&) {
        int32_t line = -1;
        const ScriptRecord* record = record_at(error.position(), line);
        return Error::out_of_memory(record != nullptr ? std::string_view(record->name) : "???", "", line);
    }
}

std::string ScriptRTE::format_error(const VMError& error) const {
    std::string name = "???";
    int32_t line = -1;
    find_position(error.position(), line, name);
    return name + "(" + std::to_string(line) + "): " + error.what();
}

std::string ScriptRTE::format_call_stack() const {
    const CallSiteStack& sites = interpreter_state().call_sites;
    std::string text;
    for (uint32_t entry = sites.count(); entry-- > 0;) {
        std::string name = "???";
        int32_t line = 0;
        find_position(sites.at(entry), line, name);
        text += "\t" + name + "(" + std::to_string(line) + ")\n";
    }
    return text;
}

void ScriptRTE::collect_class_statistics(ClassRecordList& records) const {
    for (const auto& [key, running] : running_) {
        running->program_->list_records(records);
        for (const auto& library : running->libraries_) library->list_records(records);
    }
}

const ScriptRTE::FolderListing& ScriptRTE::folder_listing(const std::string& folder) {
    if (const auto found = folders_.find(folder); found != folders_.end()) return found->second;
    std::unique_ptr<MountTable> view;
    FileSystem& files = script_files(view);
    const std::string listed = normalize_path(folder);
    FolderListing listing;
    std::vector<std::string> names;
    std::vector<std::string> folder_names;
    try {
        files.list(names, listed, "*.ksf;*.kxe", false);
        files.list(folder_names, listed, "*", true);
    } catch (const PathRefused&) {
        // A folder that a link leads out of offers nothing, as such a link is missing from the listing above it.
        names.clear();
        folder_names.clear();
    }
    for (const std::string& name : names) listing.scripts.insert(to_lower(path_without_extension(name)));
    for (const std::string& name : folder_names) {
        // Hidden folders are never searched, and a script of the same name hides a folder.
        if (name.empty() || name.front() == '.') continue;
        std::string lowered = to_lower(name);
        if (listing.scripts.count(lowered) == 0) listing.folders.insert(std::move(lowered));
    }
    return folders_.emplace(folder, std::move(listing)).first->second;
}

int ScriptRTE::ArchiveScanner::next_char() {
    if (position_ < 0) {
        if (archive_.position() >= archive_.size()) return 0;
        archive_.read_line(line_);
        position_ = 0;
    }
    if (position_ >= static_cast<int64_t>(line_.size())) {
        position_ = -1;
        return 10;
    }
    return static_cast<unsigned char>(line_[static_cast<size_t>(position_++)]);
}

std::string ScriptRTE::ArchiveScanner::source_name() const { return archive_.name(); }

}  // namespace kst::script
