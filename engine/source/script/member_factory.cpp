/*
 * Implements what bound-member values have in common, their payload being an object's slot.
 * Reference counts and object lookups go through ScriptObjectTable, while the number, text and
 * boolean forms depend on whether the slot still has an object. The call methods of derived
 * factories use apply_default_arguments and check_call before they run a member.
 */
#include "script/member_factory.h"

#include "script/library.h"
#include "script/script_errors.h"
#include "script/script_object_table.h"

namespace kst::script {

int32_t MemberFactory::property_id() { return -1; }

bool MemberFactory::bind_in_place(ScriptValue&) { return false; }

ScriptValue TMFactoryBase::bind(LibraryHelper* object) {
    // The slot becomes the payload, so an unregistered object has to take one first; otherwise -1
    // would be stored as a huge unsigned number.
    if (object->slot == -1) object->register_object();
    return ScriptValue(static_cast<ScriptClass*>(this), static_cast<uint32_t>(object->slot));
}

// Bound members count on the object's slot, as the object's own values do.
bool TMFactoryBase::bind_in_place(ScriptValue& object_value) {
    object_value.hand_over_to(this);
    return true;
}

std::string TMFactoryBase::signature() const { return "<member>"; }

LibraryHelper* TMFactoryBase::object_at(uint32_t payload) {
    return ScriptObjectTable::instance().object(static_cast<int32_t>(payload));
}

void TMFactoryBase::add_ref(uint32_t payload) { ScriptObjectTable::instance().add_ref(static_cast<int32_t>(payload)); }

void TMFactoryBase::release(uint32_t payload) { ScriptObjectTable::instance().release(static_cast<int32_t>(payload)); }

float TMFactoryBase::to_number(uint32_t payload) { return object_at(payload) != nullptr ? -1.0f : 0.0f; }

std::string TMFactoryBase::to_string(uint32_t payload) {
    return object_at(payload) != nullptr ? type_name(payload) : std::string();
}

bool TMFactoryBase::to_bool(uint32_t payload) { return object_at(payload) != nullptr; }

std::string TMFactoryBase::type_name(uint32_t payload) {
    const LibraryHelper* object = object_at(payload);
    if (object == nullptr) return "<destroyed c++ class>." + signature();
    return object->class_name() + "." + signature();
}

ArgList TMFactoryBase::apply_default_arguments(const ArgList& arguments, size_t required) const {
    ArgList extended = arguments;
    const size_t given = arguments.size();
    // Defaults belong to the last parameters, so their tail is taken: with one argument given,
    // four required and defaults {a, b, c, d}, the list gains b, c and d. Too few defaults leave
    // it unchanged for check_call to reject.
    if (given < required && given + defaults.size() >= required) {
        extended.insert(extended.end(), defaults.end() - static_cast<std::ptrdiff_t>(required - given), defaults.end());
    }
    return extended;
}

void TMFactoryBase::check_call(LibraryHelper* object, size_t required, const ArgList& arguments, uint32_t payload) {
    if (object == nullptr) throw KSError("Object already destroyed");
    if (arguments.size() < required) throw KSError("To few arguments to: " + type_name(payload));
}

}  // namespace kst::script
