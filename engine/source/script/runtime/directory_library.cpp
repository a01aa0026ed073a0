/*
 * Turns dotted import names into programs: resolve walks the folder listings to a script file,
 * import_program loads and runs that script or returns the one already kept, and get_member hands
 * out the program or one of its globals. Each program gets search_union_ as its library, so an
 * import made while a script runs comes back into this same object.
 */
#include "script/runtime/directory_library.h"

#include <utility>

#include "core/paths.h"
#include "core/strings.h"
#include "script/script_errors.h"
#include "script/vm/script_vm.h"

namespace kst::script {

namespace {

[[noreturn]] void throw_not_importable(const std::string& name) {
    throw KSError("Script error: Cant find object to import (" + name + ")");
}

}  // namespace

ScriptRTE::DirectoryLibrary::DirectoryLibrary(ScriptRTE& environment, const std::string& folder, Library* fallback)
    : environment_(environment), folder_(normalize_path(folder, true)) {
    search_union_.add(this);
    if (fallback != nullptr) search_union_.add(fallback);
}

ScriptRTE::DirectoryLibrary::~DirectoryLibrary() {
    for (auto& [path, imported] : imported_) {
        // The program goes first, since dropping the last use frees the record that holds the code
        // it ran.
        imported.program.reset();
        environment_.drop_use(imported.script, true);
    }
}

// For "gfx.color.red" the first turn finds the folder gfx, the second the script color, giving
// path "gfx\color" and rest "red". A script is tested before a folder, so it wins over a folder of
// its name. An empty part, as in "a..b", or a name that ends on a folder finds nothing.
ScriptRTE::DirectoryLibrary::Resolved ScriptRTE::DirectoryLibrary::resolve(const std::string& name) {
    Resolved resolved;
    std::string folder = folder_;
    std::string remaining = name;
    while (!remaining.empty()) {
        const size_t dot = remaining.find('.');
        const std::string part = to_lower(remaining.substr(0, dot));
        remaining = dot == std::string::npos ? std::string() : remaining.substr(dot + 1);
        if (part.empty()) return Resolved();
        resolved.path = resolved.path.empty() ? part : resolved.path + "\\" + part;
        // Only names the listing gave are followed, so no part can lead outside the folder tree.
        const FolderListing& listing = environment_.folder_listing(folder);
        if (listing.scripts.count(part) != 0) {
            resolved.found = true;
            resolved.rest = remaining;
            return resolved;
        }
        if (listing.folders.count(part) == 0) return Resolved();
        folder += part + "\\";
    }
    return Resolved();
}

ScriptVM& ScriptRTE::DirectoryLibrary::import_program(const std::string& path) {
    // When two scripts import each other, the second import finds the first program here, still
    // part way through its run, which ends the recursion.
    if (const auto found = imported_.find(path); found != imported_.end()) return *found->second.program;
    const uint32_t script = environment_.load_script(folder_ + path);
    Imported fresh;
    fresh.program = std::make_unique<ScriptVM>(&search_union_);
    fresh.script = script;
    // This use is matched by drop_use in the destructor.
    environment_.scripts_.add_ref(script);
    // Kept before it runs, and also when its run fails: a script is run at most once per library.
    ScriptVM& program = *imported_.emplace(path, std::move(fresh)).first->second.program;
    environment_.run_program(program, script);
    return program;
}

bool ScriptRTE::DirectoryLibrary::has_member(idstring name) { return resolve(name.str()).found; }

ScriptValue ScriptRTE::DirectoryLibrary::to_script_value() { return ScriptValue(); }

ScriptValue ScriptRTE::DirectoryLibrary::get_member(idstring name) {
    const Resolved resolved = resolve(name.str());
    if (!resolved.found) throw_not_importable(name.str());
    ScriptVM& program = import_program(resolved.path);
    if (resolved.rest.empty()) return program.to_script_value();
    // The rest is looked up as one name, dots included, and in its original letter case.
    const idstring member(resolved.rest);
    if (!program.has_member(member)) throw_not_importable(name.str());
    return program.get_member(member);
}

void ScriptRTE::DirectoryLibrary::list_records(ClassRecordList& records) {
    for (auto& [path, imported] : imported_) imported.program->list_records(records);
}

}  // namespace kst::script
