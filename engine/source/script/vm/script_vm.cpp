/*
 * Manages one program from construction to destruction. Construction takes a set of reference
 * classes and a handle in the shared table; run then executes the declaration section, whose
 * records append to the globals and fill the two name indexes. Later calls, by name or through a
 * function value, end in interpret with a body offset. Script values reach the program by handle,
 * so the destructor first blanks its table entries and only then lets go of globals and classes.
 */
#include "script/vm/script_vm.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>

#include "platform/recursive_lock.h"
#include "script/script_errors.h"
#include "script/vm/reference_classes.h"
#include "script/vm/scripted_class.h"
#include "script/vm/value_stacks.h"

namespace kst::script {

namespace {

// Initialized at compile time, so values can use them even during static initialization. Which
// program or function a value means is in its payload, not in these objects.
constinit ScriptVM::ScriptedLibrary library_class;
constinit ScriptVM::ClassFunction function_class;

}  // namespace

ScriptVM::ProgramHandleTable& ScriptVM::program_handles() {
    static ProgramHandleTable* const table = new ProgramHandleTable();
    return *table;
}

void add_program_handle_ref(uint32_t handle) { ScriptVM::program_handles().add_ref(handle); }

void release_program_handle(uint32_t handle) { ScriptVM::program_handles().release(handle); }

ScriptVM::ScriptVM(Library* library) : library_(library), references_(ReferenceClasses::take(this)) {
    try {
        own_handle_ = make_handle(0, nullptr);
    } catch (...) {
        // No destructor runs for a program that was never made: its set goes back here.
        ReferenceClasses::give_back(references_);
        throw;
    }
    // make_handle gives out a handle without references. This one keeps the slot from being reused
    // while the program exists; the destructor drops it.
    add_program_handle_ref(own_handle_);
}

ScriptVM::~ScriptVM() {
    // Its bodies would go on with freed state: a caller that releases a running program is broken.
    if (active_ > 0) platform::fatal_stop("A script program was destroyed while it was running");
    ProgramHandleTable& table = program_handles();
    // A handle that was freed and taken again by another program is that program's now.
    for (const uint32_t handle : owned_handles_) {
        // The entries must be null before the globals go: instance and method values dropped below
        // check their program first, and so leave the classes alone.
        if (table.entry(handle).program == this) table.entry(handle).program = nullptr;
    }
    // Swapped out first, so anything that looks at globals_ while the values are being released
    // finds an empty list, not one half torn down.
    std::vector<ScriptValue> globals;
    globals.swap(globals_);
    globals.clear();
    release_program_handle(own_handle_);
    // These are bare pointers into owned_classes_, so they go before the classes themselves.
    classes_.clear();
    owned_classes_.clear();
    ReferenceClasses::give_back(references_);
}

uint32_t ScriptVM::make_handle(uint32_t code_offset, ScriptedClassBase* cls) {
    ProgramHandleTable& table = program_handles();
    // Room first: a handle taken is always one the program knows, to let go of it.
    if (owned_handles_.size() == owned_handles_.capacity()) owned_handles_.reserve(owned_handles_.size() * 2 + 1);
    const uint32_t handle = table.allocate_slot();
    table.entry(handle) = ProgramEntry{this, code_offset, cls};
    // Cannot throw, as the room is already there: from an empty list the reservations grow to at
    // least 1, 3, 7, then 15 entries.
    owned_handles_.push_back(handle);
    return handle;
}

void ScriptVM::run(std::span<uint8_t> code) {
    KST_ASSERT(!ran_);
    ran_ = true;
    code_ = code;
    // Declarations start at offset 0 and leave no result, hence keep 0 where call_body asks for 1.
    interpret(0, ArgList(), 0);
}

// Goes by the declared body offset, not by the value in the global slot, so assigning something
// else to the global does not change what runs here.
ScriptValue ScriptVM::call_function(idstring name, const ArgList& arguments) {
    const int32_t at = function_index_.find(name);
    if (at < 0) return ScriptValue();
    return call_body(function_index_.at(at).value, arguments);
}

// interpret leaves the result on the shared operand stack and the pop takes it off at once. If
// interpret throws, there is nothing to pop.
ScriptValue ScriptVM::call_body(uint32_t offset, const ArgList& arguments) {
    interpret(offset, arguments, 1);
    return interpreter_state().operands.pop();
}

void ScriptVM::declare_import(idstring name) {
    if (library_ == nullptr || !library_->has_member(name)) {
        throw KSError("Script error: Cant find object to import (" + name.str() + ")");
    }
    // Takes the next global slot but gets no entry in global_index_, so a program does not offer
    // its imports to others.
    globals_.push_back(library_->get_member(name));
}

void ScriptVM::declare_function(idstring name, uint32_t body_offset) {
    // The size before the push is the new global's number: with two globals present the function
    // becomes number 2. The index entry and the push must stay paired.
    global_index_.add(name, static_cast<uint32_t>(globals_.size()));
    const uint32_t handle = make_handle(body_offset, nullptr);
    globals_.push_back(ScriptValue(ClassFunction::instance(), handle));
    function_index_.add(name, body_offset);
}

void ScriptVM::begin_class(idstring name) {
    owned_classes_.push_back(std::make_unique<ScriptedClassBase>(*this, name.str()));
    // The pointer stays good when owned_classes_ grows, since the vector moves the owning pointers
    // and not the classes.
    current_class_ = owned_classes_.back().get();
    global_index_.add(name, static_cast<uint32_t>(globals_.size()));
    globals_.push_back(current_class_->factory_value());
}

void ScriptVM::end_class() {
    if (current_class_ != nullptr) classes_.push_back(current_class_);
    current_class_ = nullptr;
}

bool ScriptVM::has_member(idstring name) { return global_index_.find(name) >= 0; }

ScriptValue ScriptVM::to_script_value() { return ScriptValue(ScriptedLibrary::instance(), own_handle_); }

ScriptValue ScriptVM::get_member(idstring name) {
    const int32_t at = global_index_.find(name);
    if (at < 0) return ScriptValue();
    return globals_[global_index_.at(at).value];
}

void ScriptVM::list_records(ClassRecordList& records) {
    for (ScriptedClassBase* cls : classes_) {
        records.emplace_back(static_cast<uint32_t>(cls->live_instances()), cls->name());
    }
}

void ScriptVM::dump_statistics(std::ostream& out) {
    ProgramHandleTable& table = program_handles();
    // A program with two functions and one class has at least four handles, its own included; the
    // set counts it once.
    std::set<ScriptVM*, std::less<ScriptVM*>> programs;
    for (uint32_t handle = 0; handle < table.size(); ++handle) {
        if (table.count(handle) > 0 && table.entry(handle).program != nullptr) {
            programs.insert(table.entry(handle).program);
        }
    }
    size_t total_classes = 0;
    for (const ScriptVM* program : programs) {
        out << "VM " << program->classes_.size() << " classes " << '\n' << std::flush;
        total_classes += program->classes_.size();
    }
    out << "------------------------------------------------------------" << '\n' << std::flush;
    out << "Total VMS: " << programs.size() << "    Total classes: " << total_classes << '\n' << std::flush;
}

// ---- program values

void ScriptVM::ProgramHandleClass::add_ref(uint32_t payload) { add_program_handle_ref(payload); }
void ScriptVM::ProgramHandleClass::release(uint32_t payload) { release_program_handle(payload); }
float ScriptVM::ProgramHandleClass::to_number(uint32_t payload) {
    return program_of(payload) != nullptr ? -1.0f : 0.0f;
}

std::string ScriptVM::ProgramHandleClass::to_string(uint32_t payload) {
    return program_of(payload) != nullptr ? type_name(payload) : std::string();
}

bool ScriptVM::ProgramHandleClass::to_bool(uint32_t payload) { return program_of(payload) != nullptr; }

ScriptVM::ScriptedLibrary* ScriptVM::ScriptedLibrary::instance() noexcept { return &library_class; }

// The must-exist flag is ignored: an unknown name gives void, and only a destroyed program is an
// error.
ScriptValue ScriptVM::ScriptedLibrary::get_member(uint32_t payload, idstring name, bool) {
    ScriptVM* program = program_of(payload);
    if (program == nullptr) throw KSError("Program containing library doesnt exist");
    return program->get_member(name);
}

std::string ScriptVM::ScriptedLibrary::type_name(uint32_t) { return "<library>"; }

ScriptVM::ClassFunction* ScriptVM::ClassFunction::instance() noexcept { return &function_class; }

ScriptValue ScriptVM::ClassFunction::call(uint32_t payload, const ArgList& arguments) {
    // Copied, because the body may drop the last value that names this function and so free the
    // table slot during the call.
    const ProgramEntry entry = program_handles().entry(payload);
    if (entry.program == nullptr) throw KSError("Program containing function has been destroyed");
    return call_global_function(entry, &arguments, 0);
}

std::string ScriptVM::ClassFunction::type_name(uint32_t) { return "<function>"; }

}  // namespace kst::script
