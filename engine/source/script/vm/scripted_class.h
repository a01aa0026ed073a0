#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/id_index.h"
#include "script/script_value.h"
#include "script/slot_pool.h"
#include "script/vm/script_vm.h"

namespace kst::script {

// The data of one class that a program declared: its members in declaration order (variables and methods
// alike), the code of its methods, and the member arrays of its instances. Owned by its program.
class ScriptVM::ScriptedClassBase {
public:
    enum MemberKind : uint32_t {
        data_member = 0,
        method_member = 1
    };

    ScriptedClassBase(ScriptVM& program, std::string name);
    ScriptedClassBase(const ScriptedClassBase&) = delete;
    ScriptedClassBase& operator=(const ScriptedClassBase&) = delete;
    // Releases the members of every instance still alive.
    virtual ~ScriptedClassBase();

    // Sets every member of the instance to void, releasing what they held.
    virtual void clear_instance(uint32_t index);

    void add_member(idstring name);
    void add_method(uint32_t code_offset, idstring name);
    // The member's number, or -1.
    int32_t find_member(idstring name) const;
    uint32_t member_count() const noexcept { return static_cast<uint32_t>(member_kinds_.size()); }

    // A new instance with void data members and its methods bound; the caller holds the one reference.
    ScriptValue new_instance();
    // A new handle for the current instance: each evaluation of "this" makes one.
    ScriptValue this_value();
    // A class value with a new program handle, recorded among the program's handles.
    ScriptValue factory_value();

    void add_instance_ref(uint32_t index) { storage_.add_ref(index); }
    // Drops one reference to the instance; the last one frees it and releases its members.
    void release_instance(uint32_t index);
    // The instance's storage has not been freed since the generation was taken.
    bool instance_alive(uint32_t index, uint32_t generation) const;
    uint32_t generation(uint32_t index) const { return storage_.entry(index).generation; }

    // Member of an instance, checked against the member count.
    ScriptValue& member(uint32_t index, uint32_t number);
    // Members of the current instance, for the class context of a running method.
    ScriptValue& current_member(uint32_t number) { return member(current_instance, number); }

    // Runs a method with the instance as the class context, which is restored however the call ends.
    ScriptValue call_in_context(uint32_t index, uint32_t code_offset, const ArgList& arguments);

    ScriptVM& program() const noexcept { return *program_; }
    const std::string& name() const noexcept { return name_; }
    int32_t live_instances() const noexcept { return storage_.live(); }

    // The instance whose members the class context addresses while a method runs.
    uint32_t current_instance = 0;

private:
    struct Instance {
        std::vector<ScriptValue> members;
        // Bumped whenever the storage is freed, so a bound method can tell that its instance is gone.
        uint32_t generation = 0;
    };

    ScriptVM* program_;
    std::string name_;
    std::vector<uint32_t> member_kinds_;
    BasicIdIndex<uint32_t> member_index_;
    std::vector<uint32_t> method_offsets_;
    SlotPool<Instance> storage_;
};

// The value class of classes: calling one makes an instance. The payload is a program handle whose entry
// holds the class.
class ScriptVM::ScriptedClassFactory final : public ProgramHandleClass {
public:
    static ScriptedClassFactory* instance() noexcept;

    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    std::string type_name(uint32_t payload) override;
};

// The value class of instances of script-defined classes; the payload is an instance handle.
class ScriptVM::ClassInstance final : public ScriptClass {
public:
    struct Entry {
        ScriptedClassBase* cls = nullptr;
        uint32_t index = 0;
        uint32_t program_handle = 0;
        ScriptValue tag;
    };
    using HandleTable = SlotPool<Entry>;

    // Inherited lookups go through members named "super"; a chain longer than this stops with an error.
    static constexpr uint32_t super_depth_limit = 64;

    static ClassInstance* instance() noexcept;
    static HandleTable& handles();
    // A new handle for the instance, with one reference.
    static ScriptValue make_value(ScriptedClassBase* cls, uint32_t index);

    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue get_tag(uint32_t payload) override;
    void set_tag(uint32_t payload, ScriptValue value) override;
    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    bool has_member(uint32_t payload, idstring name) override;
    bool less(uint32_t payload, ScriptValue other) override;
    std::string type_name(uint32_t payload) override;
    void drop_references(uint32_t payload) override;

private:
    static bool alive(const Entry& entry);
    // The live entry of a handle; a script error when its program is gone.
    static const Entry& live_entry(uint32_t payload);
    // The value of the instance's "super" member called with no arguments, or void when it converts to false.
    static ScriptValue super_object(uint32_t payload);
};

// The value class of methods bound to an instance; the payload is a method handle. The first reference, held
// by the instance's own member, does not keep the instance alive; every further one does.
class ScriptVM::ClassMethod final : public ScriptClass {
public:
    struct Entry {
        ScriptedClassBase* cls = nullptr;
        uint32_t index = 0;
        uint32_t program_handle = 0;
        uint32_t code_offset = 0;
        uint32_t generation = 0;
    };
    using HandleTable = SlotPool<Entry>;

    static ClassMethod* instance() noexcept;
    static HandleTable& handles();
    static ScriptValue make_value(ScriptedClassBase* cls, uint32_t index, uint32_t code_offset);

    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    std::string type_name(uint32_t payload) override;

private:
    static bool program_alive(const Entry& entry);
    // The program lives and the storage the method was bound to is still that instance's.
    static bool instance_alive(const Entry& entry);
};

}  // namespace kst::script
