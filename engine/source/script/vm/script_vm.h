#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <vector>

#include "script/id_index.h"
#include "script/library.h"
#include "script/script_value.h"
#include "script/slot_pool.h"

namespace kst::script {

// One live instance of a compiled program: its globals (imports, global objects, functions and classes), the
// classes it declared, and the handles through which script values reach them. Values never point into a
// program: they hold handles, so a value that outlives its program finds it destroyed instead of freed memory.
// As a library it offers its global functions and classes to other programs by name.
class ScriptVM : public Library {
public:
    class ProgramHandleClass;
    class ScriptedLibrary;
    class ClassFunction;
    class ScriptedClassFactory;
    class ClassInstance;
    class ClassMethod;
    class ScriptedClassBase;
    class ClassLocalRef;
    class ClassCurrentClassMemberRef;
    class ClassGlobalRef;
    struct ReferenceClasses;

    // An entry of the process-wide program handle table. A class's data is held at full width beside the code
    // offset, never squeezed into a 32-bit field.
    struct ProgramEntry {
        // Null once the program is destroyed.
        ScriptVM* program = nullptr;
        // The body of a function; 0 for the program itself and for classes.
        uint32_t code_offset = 0;
        // The class of a class handle; null otherwise.
        ScriptedClassBase* cls = nullptr;
    };
    using ProgramHandleTable = SlotPool<ProgramEntry>;

    // Made on first use and never destroyed, so values released at process exit still find it.
    static ProgramHandleTable& program_handles();
    // The program of a handle, null once it is destroyed.
    static ScriptVM* program_of(uint32_t handle) { return program_handles().entry(handle).program; }

    explicit ScriptVM(Library* library);
    ScriptVM(const ScriptVM&) = delete;
    ScriptVM& operator=(const ScriptVM&) = delete;
    // A program must not be destroyed while one of its bodies runs; whoever owns it asks running() first.
    ~ScriptVM() override;

    // Executes the declaration section, once. The code must stay valid, and writable, while the program lives:
    // the interpreter rewrites its name operands in place.
    void run(std::span<uint8_t> code);

    // Calls a global function by name; void, running nothing, when there is none. Leaves the class context.
    ScriptValue call_function(idstring name, const ArgList& arguments);

    // Executes from the code offset until its return. On return the operand stack holds keep more entries
    // than at entry; errors leave as VMError with the stacks as they were at entry.
    void interpret(uint32_t offset, const ArgList& arguments, uint32_t keep);

    // Runs a body with the arguments and returns its one result.
    ScriptValue call_body(uint32_t offset, const ArgList& arguments);

    bool has_member(idstring name) override;
    ScriptValue to_script_value() override;
    ScriptValue get_member(idstring name) override;
    // One record per class, in the order their declarations ended: its number of live instances, its name.
    void list_records(ClassRecordList& records) override;

    // The programs that live handles refer to, each with its number of classes, and the totals.
    static void dump_statistics(std::ostream& out);

    bool running() const noexcept { return active_ > 0; }
    Library* library() const noexcept { return library_; }
    std::span<uint8_t> code() const noexcept { return code_; }
    uint32_t own_handle() const noexcept { return own_handle_; }
    uint32_t frame_base() const noexcept { return frame_base_; }
    std::vector<ScriptValue>& globals() noexcept { return globals_; }
    const std::vector<ScriptedClassBase*>& classes() const noexcept { return classes_; }

    // The class context: the class whose declaration or method is running, null otherwise.
    ScriptedClassBase* current_class() const noexcept { return current_class_; }
    void set_current_class(ScriptedClassBase* cls) noexcept { current_class_ = cls; }

    // A new handle {this program, code offset, class} with no reference yet, recorded among the handles that
    // the program marks destroyed when it goes.
    uint32_t make_handle(uint32_t code_offset, ScriptedClassBase* cls);

private:
    // Runs a body whose arguments are the argument list, or else the given number of entries on top of the local
    // stack, which become its first locals where they are.
    void execute(uint32_t offset, const ArgList* arguments, uint32_t arguments_in_place, uint32_t keep);
    // A call of a global function of a living program, outside any class context: with the argument list, or
    // else with the given number of arguments where they lie on top of the local stack.
    static ScriptValue call_global_function(const ProgramEntry& entry, const ArgList* arguments,
                                            uint32_t arguments_in_place);
    // The same, leaving the result on top of the operand stack.
    static void run_global_function(const ProgramEntry& entry, const ArgList* arguments, uint32_t arguments_in_place);

    // Declaration records outside a class.
    void declare_import(idstring name);
    void declare_function(idstring name, uint32_t body_offset);
    void begin_class(idstring name);
    void end_class();

    Library* library_;
    BasicIdIndex<uint32_t> function_index_;
    BasicIdIndex<uint32_t> global_index_;
    std::span<uint8_t> code_;
    std::vector<ScriptValue> globals_;
    uint32_t frame_base_ = 0;
    ScriptedClassBase* current_class_ = nullptr;
    // Every class the program created, in creation order; classes_ lists those whose declaration ended.
    std::vector<std::unique_ptr<ScriptedClassBase>> owned_classes_;
    std::vector<ScriptedClassBase*> classes_;
    std::vector<uint32_t> owned_handles_;
    uint32_t own_handle_;
    ReferenceClasses* references_;
    uint32_t active_ = 0;
    bool ran_ = false;
};

// The part that the value classes with a program handle as payload share: they count on the handle, and their
// conversions tell whether the program still exists (-1 and the type name while it does, 0 and "" after).
class ScriptVM::ProgramHandleClass : public ScriptClass {
public:
    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;

protected:
    constexpr ProgramHandleClass() noexcept = default;
    ~ProgramHandleClass() = default;
};

// The value class of a program seen as a library; the payload is the program's own handle.
class ScriptVM::ScriptedLibrary final : public ProgramHandleClass {
public:
    static ScriptedLibrary* instance() noexcept;

    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    std::string type_name(uint32_t payload) override;
};

// The value class of global functions; the payload is a handle whose entry holds the body's offset.
class ScriptVM::ClassFunction final : public ProgramHandleClass {
public:
    static ClassFunction* instance() noexcept;

    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    std::string type_name(uint32_t payload) override;
};

// Adds and drops a reference to a program handle; the slot is freed with its last reference.
void add_program_handle_ref(uint32_t handle);
void release_program_handle(uint32_t handle);

}  // namespace kst::script
