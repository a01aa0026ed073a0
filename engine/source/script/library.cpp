/*
 * Connects native objects to script values. An object takes a slot in the object table when it is
 * first turned into a value, and the value holds that slot number as its payload, with one shared
 * CppClass as its class. Operations that need the object look it up by slot, so a value that
 * outlives its object finds null and gets a defined answer or an error. Members come from the
 * table of the object's class, as factories that bind to the object.
 */
#include "script/library.h"

#include <functional>

#include "script/id_index.h"
#include "script/member_factory.h"
#include "script/predefined_names.h"
#include "script/release_queue.h"
#include "script/script_errors.h"
#include "script/script_object_table.h"

namespace kst::script {

namespace {

// One instance serves every native object, so comparing its address tells whether a value names
// one. Constant initialisation makes it usable from other static initialisers.
constinit LibraryHelper::CppClass cpp_class_instance;

ScriptObjectTable& table() { return ScriptObjectTable::instance(); }

// The factory of the object's member of that name; null when its class has none.
MemberFactory* member_factory(const LibraryHelper& object, idstring name) {
    const IdIndex* members = object.member_table();
    return members != nullptr ? members->factory(name) : nullptr;
}

}  // namespace

Library::~Library() = default;

void Library::list_records(ClassRecordList&) {}

// ---- LibraryHelper

LibraryHelper::~LibraryHelper() {
    // Emptied before the tag goes, so that whatever the tag's release sets off finds this object
    // destroyed. Does nothing when a derived destructor has detached already.
    detach_from_table();
    // A tag may hold an object whose tag holds another, as deep as a script made the chain.
    queue_release(tag);
    release_queued();
}

void LibraryHelper::detach_from_table() noexcept {
    if (slot == -1) return;
    const int32_t own_slot = slot;
    // Cleared before the table is called, so a second call returns at once. The table's pointer is
    // nulled before the reference is given back, as script values may still hold the slot and must
    // find no object there.
    slot = -1;
    table().set_object(own_slot, nullptr);
    table().release(own_slot);
}

ScriptClass* LibraryHelper::cpp_class() noexcept { return &cpp_class_instance; }

void LibraryHelper::register_object() {
    ScriptObjectTable& objects = table();
    const int32_t new_slot = objects.allocate_slot();
    // The object's own reference, apart from those of script values; detach_from_table gives it
    // back.
    objects.add_ref(new_slot);
    objects.set_object(new_slot, this);
    // Set only once the table holds the object, so a failed allocation leaves it unregistered. The
    // hook comes after and can rely on the slot.
    slot = new_slot;
    on_registered();
}

bool LibraryHelper::has_member(idstring name) { return member_factory(*this, name) != nullptr; }

ScriptValue LibraryHelper::to_script_value() {
    if (slot == -1) {
        try {
            register_object();
        } catch (...) {
            // No script value ever named it: an object that lives for its script values (one a factory has
            // just made) goes as when the last of them does, instead of being lost.
            on_unreferenced();
            throw;
        }
    }
    // Later calls reuse the slot, so all values of one living object carry the same payload.
    return ScriptValue(&cpp_class_instance, static_cast<uint32_t>(slot));
}

ScriptValue LibraryHelper::get_member(idstring name) {
    MemberFactory* factory = member_factory(*this, name);
    // An unknown name gives the void value here, while CppClass::get_member passes it to
    // default_get_member.
    if (factory == nullptr) return ScriptValue();
    return factory->bind(this);
}

bool LibraryHelper::is_type(uint32_t) const { return false; }
ScriptInterface* LibraryHelper::get_interface(uint32_t) { return nullptr; }
void LibraryHelper::on_registered() {}
// With no override, an object that has another owner is untouched when its script values are gone
// or could not be made.
void LibraryHelper::on_unreferenced() {}

// std::less orders unrelated pointers consistently, which the plain operator does not promise.
bool LibraryHelper::less(const LibraryHelper* other) const { return std::less<const LibraryHelper*>()(this, other); }

ScriptValue LibraryHelper::call(const ArgList&) { throw KSError("Can't call this thing " + class_name()); }

ScriptValue ScriptValue::from_object(LibraryHelper* object) {
    if (object == nullptr) return ScriptValue();
    return object->to_script_value();
}

// ---- values of native objects

namespace {

LibraryHelper* object_of(uint32_t payload) { return table().object(static_cast<int32_t>(payload)); }

}  // namespace

void LibraryHelper::CppClass::add_ref(uint32_t payload) { table().add_ref(static_cast<int32_t>(payload)); }

void LibraryHelper::CppClass::release(uint32_t payload) { table().release(static_cast<int32_t>(payload)); }

// Says only whether the object still exists: -1 for a living one, 0 for a destroyed one.
float LibraryHelper::CppClass::to_number(uint32_t payload) { return object_of(payload) != nullptr ? -1.0f : 0.0f; }

std::string LibraryHelper::CppClass::to_string(uint32_t payload) {
    return object_of(payload) != nullptr ? type_name(payload) : std::string();
}

bool LibraryHelper::CppClass::to_bool(uint32_t payload) { return object_of(payload) != nullptr; }

ScriptValue LibraryHelper::CppClass::call(uint32_t payload, const ArgList& arguments) {
    LibraryHelper* object = object_of(payload);
    // For a destroyed object the message ends in "<destroyed c++class>", since type_name finds no
    // object to ask.
    if (object == nullptr) throw KSError("Can't call this thing " + type_name(payload));
    return object->call(arguments);
}

// A destroyed object has no tag to read or write: the class defaults report it.
ScriptValue LibraryHelper::CppClass::get_tag(uint32_t payload) {
    LibraryHelper* object = object_of(payload);
    if (object == nullptr) return ScriptClass::get_tag(payload);
    return object->tag;
}

void LibraryHelper::CppClass::set_tag(uint32_t payload, ScriptValue value) {
    LibraryHelper* object = object_of(payload);
    if (object == nullptr) {
        ScriptClass::set_tag(payload, std::move(value));
        return;
    }
    object->tag = value;
}

ScriptValue LibraryHelper::CppClass::get_member(uint32_t payload, idstring name, bool must_exist) {
    LibraryHelper* object = object_of(payload);
    // A destroyed object and a name its class lacks take the same path, to the class default,
    // which also receives must_exist.
    MemberFactory* factory = object != nullptr ? member_factory(*object, name) : nullptr;
    if (factory != nullptr) return factory->bind(object);
    return default_get_member(payload, name, must_exist);
}

bool LibraryHelper::CppClass::bind_member_in_place(ScriptValue& value, idstring name) {
    // The proxies that every value has come first, as in ScriptValue::get_member.
    if (value.cls() != &cpp_class_instance || name == id_extension || name == id_member) return false;
    // The payload can be read as a slot number only because the class was checked first.
    LibraryHelper* object = object_of(value.payload());
    MemberFactory* factory = object != nullptr ? member_factory(*object, name) : nullptr;
    return factory != nullptr && factory->bind_in_place(value);
}

bool LibraryHelper::CppClass::less(uint32_t payload, ScriptValue other) {
    if (other.cls() != this) return class_precedes(this, other.cls());
    // Answered before any object's own less is asked, so a value never precedes itself.
    if (other.payload() == payload) return false;
    LibraryHelper* mine = object_of(payload);
    LibraryHelper* theirs = object_of(other.payload());
    if (mine != nullptr && theirs != nullptr) return mine->less(theirs);
    // At least one object is gone here. When both are, null is compared with null and neither
    // value precedes the other, although their slots differ.
    return std::less<const LibraryHelper*>()(mine, theirs);
}

std::string LibraryHelper::CppClass::type_name(uint32_t payload) {
    const LibraryHelper* object = object_of(payload);
    return object != nullptr ? object->class_name() : "<destroyed c++class>";
}

void* LibraryHelper::CppClass::get_interface(uint32_t payload, uint32_t type_key) {
    LibraryHelper* object = object_of(payload);
    // Null stands both for a destroyed object and for a type the object does not offer.
    return object != nullptr ? object->get_interface(type_key) : nullptr;
}

}  // namespace kst::script
