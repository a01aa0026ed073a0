#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "script/idstring.h"
#include "script/script_value.h"

namespace kst::script {

class IdIndex;

// Records of script classes that a library defines: a number and the class name.
using ClassRecordList = std::vector<std::pair<uint32_t, std::string>>;

// Anything that offers named members to scripts.
class Library {
public:
    Library() = default;
    Library(const Library&) = default;
    Library& operator=(const Library&) = default;
    virtual ~Library();

    virtual bool has_member(idstring name) = 0;
    virtual ScriptValue to_script_value() = 0;
    // The member's value, or the void value when there is none.
    virtual ScriptValue get_member(idstring name) = 0;
    virtual void list_records(ClassRecordList& records);
};

// The part of every native object that the script machinery reads directly.
struct ScriptInterface {
    // The object's slot in the script object table; -1 while it is not registered.
    int32_t slot = -1;
    // One value that scripts may attach to the object.
    ScriptValue tag;
};

// Base of every script-visible native class. Script values never point at the object: they hold its slot in
// the script object table, which is cleared when the object is destroyed.
class LibraryHelper : public Library, public ScriptInterface {
public:
    LibraryHelper() = default;
    // A copy does not share the registration (or the tag) of its source.
    LibraryHelper(const LibraryHelper&) noexcept : Library(), ScriptInterface() {}
    // The target gives up its slot as its destructor would; nothing is taken from the source.
    LibraryHelper& operator=(const LibraryHelper&) {
        detach_from_table();
        return *this;
    }
    ~LibraryHelper() override;

    bool has_member(idstring name) override;
    ScriptValue to_script_value() override;
    ScriptValue get_member(idstring name) override;

    virtual bool is_type(uint32_t type_key) const;
    virtual ScriptInterface* get_interface(uint32_t type_key);
    virtual void on_registered();
    // Called when the last script value naming the object went away; the object is unregistered by then.
    // Objects owned by scripts delete themselves here.
    virtual void on_unreferenced();
    virtual std::string class_name() const = 0;
    virtual bool less(const LibraryHelper* other) const;
    virtual ScriptValue call(const ArgList& arguments);
    virtual IdIndex* member_table() const = 0;

    // Takes a slot in the script object table with the object's own reference.
    void register_object();
    bool is_registered() const noexcept { return slot != -1; }

    // The value class of script values that stand for native objects; the payload is the slot.
    class CppClass;
    static ScriptClass* cpp_class() noexcept;

protected:
    // Clears the object's table entry and drops its own reference, so that script values naming it see a
    // destroyed object. Concrete classes call it first in their destructors, before their own parts go;
    // calling it again does nothing.
    void detach_from_table() noexcept;
};

class LibraryHelper::CppClass final : public ScriptClass {
public:
    constexpr CppClass() noexcept = default;

    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    ScriptValue get_tag(uint32_t payload) override;
    void set_tag(uint32_t payload, ScriptValue value) override;
    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    bool less(uint32_t payload, ScriptValue other) override;
    std::string type_name(uint32_t payload) override;
    void* get_interface(uint32_t payload, uint32_t type_key) override;

    // What get_member gives for a value of this class, made from the value itself when the object lives and
    // has the member: the value's reference carries over to the bound member, without counting. False, with the
    // value as it was, otherwise.
    static bool bind_member_in_place(ScriptValue& value, idstring name);
};

}  // namespace kst::script
