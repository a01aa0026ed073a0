/*
 * Dispatches operations on script values to their classes and supplies the fallback behaviour of a
 * class. A ScriptValue pairs a ScriptClass pointer with a 32-bit payload, and its methods hand
 * that payload to the class. The ScriptClass defaults convert to neutral results, while calls,
 * assignment, tags and arithmetic throw a KSError naming the type. Equality is not asked of the
 * class directly but derived from its less.
 */
#include "script/script_value.h"

#include <functional>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"

namespace kst::script {

// Constant initialisation makes this object usable by static initialisers in other files, whatever
// order those run in.
constinit VoidClass void_class;

// Counting does nothing by default, which suits payloads that own nothing; a class whose payload
// names a counted resource has to replace both functions as a pair.
void ScriptClass::add_ref(uint32_t) {}
void ScriptClass::release(uint32_t) {}
float ScriptClass::to_number(uint32_t) { return 0.0f; }
std::string ScriptClass::to_string(uint32_t) { return std::string(); }
bool ScriptClass::to_bool(uint32_t) { return false; }
idstring ScriptClass::to_idstring(uint32_t payload) { return idstring(to_string(payload)); }

void ScriptClass::assign(uint32_t payload, ScriptValue) {
    throw_error("cant set this to a value (type: " + type_name(payload) + ")");
}

ScriptValue ScriptClass::call_method(uint32_t payload, idstring method, const ArgList&) {
    throw_error("cannot find method " + method.str() + " in type " + type_name(payload));
}

ScriptValue ScriptClass::call(uint32_t payload, const ArgList&) {
    throw_error("cant call this thing (type: " + type_name(payload) + ")");
}

ScriptValue ScriptClass::get_tag(uint32_t payload) { throw_error(type_name(payload) + " cannot have tag"); }

void ScriptClass::set_tag(uint32_t payload, ScriptValue) { throw_error(type_name(payload) + " cannot be tagged"); }

ScriptValue ScriptClass::get_member(uint32_t payload, idstring name, bool must_exist) {
    return default_get_member(payload, name, must_exist);
}

// The type name is answered before must_exist is looked at, so that lookup succeeds either way.
// Any other name throws when required and otherwise gives a default ScriptValue.
ScriptValue ScriptClass::default_get_member(uint32_t payload, idstring name, bool must_exist) {
    if (name == id_type_string) return ClassString::make_value(type_name(payload));
    if (must_exist) throw MemberNotFoundError("cant find member: " + name.str() + " in type " + type_name(payload));
    return ScriptValue();
}

bool ScriptClass::has_member(uint32_t, idstring) { return false; }

// Never returns normally; the ScriptValue return type lets the operators below use it in a return
// statement. With the default type names, adding two values reports "Operator <void> + <void> does
// not exist!".
ScriptValue ScriptClass::operator_error(uint32_t payload, const char* op, const ScriptValue& right) {
    throw_error("Operator " + type_name(payload) + " " + op + " " + right.type_name() + " does not exist!");
}

ScriptValue ScriptClass::add(uint32_t payload, ScriptValue right) { return operator_error(payload, "+", right); }
ScriptValue ScriptClass::subtract(uint32_t payload, ScriptValue right) { return operator_error(payload, "-", right); }
ScriptValue ScriptClass::multiply(uint32_t payload, ScriptValue right) { return operator_error(payload, "*", right); }
ScriptValue ScriptClass::divide(uint32_t payload, ScriptValue right) { return operator_error(payload, "/", right); }
ScriptValue ScriptClass::modulo(uint32_t payload, ScriptValue right) { return operator_error(payload, "%", right); }

// std::less gives a total order even for pointers to unrelated objects, which the built-in < does
// not promise. The order follows addresses, so it can change between runs.
bool ScriptClass::class_precedes(const ScriptClass* a, const ScriptClass* b) noexcept {
    return std::less<const ScriptClass*>()(a, b);
}

// Payloads compare as signed numbers: 0xFFFFFFFF counts as -1 and sorts before 0. Values of
// different classes sort by class alone, whatever their payloads.
bool ScriptClass::less(uint32_t payload, ScriptValue other) {
    if (other.cls() == this) return static_cast<int32_t>(payload) < static_cast<int32_t>(other.payload());
    return class_precedes(this, other.cls());
}

std::string ScriptClass::type_name(uint32_t) { return "<void>"; }
ScriptValue ScriptClass::deref(uint32_t payload) { return ScriptValue(this, payload); }
void* ScriptClass::get_interface(uint32_t, uint32_t) { return nullptr; }
void ScriptClass::drop_references(uint32_t) {}

void ScriptClass::throw_error(const std::string& message) { throw KSError(message); }

ScriptValue ScriptValue::call(const ArgList& arguments) const { return cls_->call(payload_, arguments); }

ScriptValue ScriptValue::call_method(idstring method, const ArgList& arguments) const {
    return cls_->call_method(payload_, method, arguments);
}

ScriptValue ScriptValue::get_tag() const { return cls_->get_tag(payload_); }

// These two names are taken before the class sees them, so a class cannot offer members of its own
// under them through this path, and must_exist has no effect on them.
ScriptValue ScriptValue::get_member(idstring name, bool must_exist) const {
    if (name == id_extension) return make_tag_proxy(*this);
    if (name == id_member) return make_member_proxy(*this);
    return cls_->get_member(payload_, name, must_exist);
}

ScriptValue ScriptValue::deref() const { return cls_->deref(payload_); }

ScriptValue ScriptValue::add(const ScriptValue& right) const { return cls_->add(payload_, right); }
ScriptValue ScriptValue::subtract(const ScriptValue& right) const { return cls_->subtract(payload_, right); }
ScriptValue ScriptValue::multiply(const ScriptValue& right) const { return cls_->multiply(payload_, right); }
ScriptValue ScriptValue::divide(const ScriptValue& right) const { return cls_->divide(payload_, right); }
ScriptValue ScriptValue::modulo(const ScriptValue& right) const { return cls_->modulo(payload_, right); }

// An identical class and payload settle it without calling less. Otherwise values are equal when
// neither precedes the other, so different payloads can still be equal if the class's less ranks
// them alike. Under the default less, payloads 3 and 5 differ because 3 precedes 5.
bool ScriptValue::equal_to(const ScriptValue& other) const {
    if (cls_ == other.cls_ && payload_ == other.payload_) return true;
    if (less(other)) return false;
    if (other.less(*this)) return false;
    return true;
}

ScriptValue ScriptValue::equals(const ScriptValue& other) const { return ClassBoolean::make_value(equal_to(other)); }

ScriptValue ScriptValue::make_member_proxy(const ScriptValue& value) { return MemberClass::make_value(value); }
ScriptValue ScriptValue::make_tag_proxy(const ScriptValue& value) { return ClassTag::make_value(value); }

ScriptValue make_number_value(float value) { return ClassNumber::make_value(value); }
ScriptValue make_boolean_value(bool value) { return ClassBoolean::make_value(value); }
ScriptValue make_string_value(const std::string& text) { return ClassString::make_value(text); }
// The result is a ClassString value, just as for make_string_value, but built from the id.
ScriptValue make_idstring_value(idstring name) { return ClassString::make_value_from_id(name); }

}  // namespace kst::script
