/*
 * Implements script values whose class object gives meaning to a 32-bit payload. Numbers keep
 * their float bits in it and booleans 0 or 1, so neither needs storage elsewhere. Bound methods,
 * member proxies and tag proxies keep a slot number instead; the slot, in the class's pool, holds
 * the target. Their add_ref and release count the uses of a slot, and the release that frees it
 * also lets the target go.
 */
#include "script/builtin_classes.h"

#include <cmath>
#include <cstdio>

#include "script/number_conversion.h"
#include "script/release_queue.h"
#include "script/script_errors.h"

namespace kst::script {

namespace {

// Constant initialization makes both objects usable by static initializers in other source files,
// whatever order those run in.
constinit ClassNumber number_class;
constinit ClassBoolean boolean_class;

}  // namespace

// ---- numbers

ClassNumber* ClassNumber::instance() noexcept { return &number_class; }

ScriptValue ClassNumber::make_value(float value) { return ScriptValue(&number_class, float_to_bits(value)); }

// Whole numbers are exact up to 16777216 (2^24); 16777217 already rounds to 16777216.
ScriptValue ClassNumber::make_value_from_int(int32_t value) { return make_value(static_cast<float>(value)); }

// Whole values print without a decimal point: 3.0 gives "3". Others get up to eight significant
// digits, so 0.1f, which widens to about 0.1000000015, prints as "0.1".
std::string ClassNumber::format_number(float value) {
    const int32_t whole = trunc_to_i32(value);
    char buffer[64];
    // NaN never compares equal, so it takes the second branch.
    if (static_cast<float>(whole) == value) {
        std::snprintf(buffer, sizeof buffer, "%i", whole);
    } else {
        std::snprintf(buffer, sizeof buffer, "%1.8g", static_cast<double>(value));
    }
    return buffer;
}

float ClassNumber::to_number(uint32_t payload) { return bits_to_float(payload); }

std::string ClassNumber::to_string(uint32_t payload) { return format_number(bits_to_float(payload)); }

// Values close to zero count as false: 0.00004 is false, 0.0001 and -0.5 are true. NaN is false,
// since the comparison fails.
bool ClassNumber::to_bool(uint32_t payload) { return std::fabs(static_cast<double>(bits_to_float(payload))) > 0.00005; }

ScriptValue ClassNumber::add(uint32_t payload, ScriptValue right) {
    return make_value(bits_to_float(payload) + right.to_number());
}

ScriptValue ClassNumber::subtract(uint32_t payload, ScriptValue right) {
    return make_value(bits_to_float(payload) - right.to_number());
}

ScriptValue ClassNumber::multiply(uint32_t payload, ScriptValue right) {
    return make_value(bits_to_float(payload) * right.to_number());
}

// A zero divisor raises no script error: 1 / 0 gives infinity and 0 / 0 gives NaN.
ScriptValue ClassNumber::divide(uint32_t payload, ScriptValue right) {
    return make_value(bits_to_float(payload) / right.to_number());
}

// The floating-point remainder, with the sign of the dividend (a zero divisor gives NaN).
ScriptValue ClassNumber::modulo(uint32_t payload, ScriptValue right) {
    return make_value(std::fmod(bits_to_float(payload), right.to_number()));
}

// Against another class the number itself plays no part: 5 and 500 order the same way relative to
// true, by class alone.
bool ClassNumber::less(uint32_t payload, ScriptValue other) {
    if (other.cls() == this) return bits_to_float(payload) < bits_to_float(other.payload());
    return class_precedes(this, other.cls());
}

std::string ClassNumber::type_name(uint32_t) { return "<number>"; }

// ---- booleans

ClassBoolean* ClassBoolean::instance() noexcept { return &boolean_class; }

// The payload is normalized to 0 or 1, though the readers below accept any nonzero payload as
// true.
ScriptValue ClassBoolean::make_value(bool value) { return ScriptValue(&boolean_class, value ? 1u : 0u); }

float ClassBoolean::to_number(uint32_t payload) { return payload != 0 ? 1.0f : 0.0f; }
std::string ClassBoolean::to_string(uint32_t payload) { return payload != 0 ? "true" : "false"; }
bool ClassBoolean::to_bool(uint32_t payload) { return payload != 0; }
std::string ClassBoolean::type_name(uint32_t) { return "<boolean>"; }

// ---- bound methods

ClassIdMethod* ClassIdMethod::ensure_registered() {
    // Created on first use and never deleted, so values that are released during exit still find
    // their class.
    static ClassIdMethod* const instance = new ClassIdMethod();
    return instance;
}

// Target and method name together do not fit into a payload, so they go into a pool entry and the
// value carries the slot number.
ScriptValue ClassIdMethod::make_value(const ScriptValue& target, idstring method) {
    ClassIdMethod* cls = ensure_registered();
    const uint32_t slot = cls->pool_.allocate_slot();
    Entry& entry = cls->pool_.entry(slot);
    entry.target = target;
    entry.method = method;
    return ScriptValue(cls, slot);
}

void ClassIdMethod::add_ref(uint32_t payload) { pool_.add_ref(payload); }

namespace {

// The proxy pools drop the target of a freed slot at once rather than when the slot is reused: a proxy that is
// gone must not keep its target (a script-owned container, say) alive for an unknown time. The target goes
// through the release queue, so a chain of proxies, each the target of the next, is let go in a loop.
void give_up_target(ScriptValue& target) {
    queue_release(target);
    release_queued();
}

}  // namespace

void ClassIdMethod::release(uint32_t payload) {
    // Continues only when the pool reports that the slot has become free; until then other values
    // still use the entry.
    if (!pool_.release(payload)) return;
    Entry& entry = pool_.entry(payload);
    entry.method = idstring();
    give_up_target(entry.target);
}

std::string ClassIdMethod::to_string(uint32_t) { return "<method>"; }
bool ClassIdMethod::to_bool(uint32_t) { return true; }

ScriptValue ClassIdMethod::call(uint32_t payload, const ArgList& arguments) {
    // Copied out: the call may make and free other bound methods.
    const Entry entry = pool_.entry(payload);
    // The name is resolved by the target's class at call time, not when the bound method is made.
    return entry.target.cls()->call_method(entry.target.payload(), entry.method, arguments);
}

std::string ClassIdMethod::type_name(uint32_t) { return "<method>"; }

// ---- member proxies

MemberClass* MemberClass::ensure_registered() {
    static MemberClass* const instance = new MemberClass();
    return instance;
}

ScriptValue MemberClass::make_value(const ScriptValue& target) {
    MemberClass* cls = ensure_registered();
    const uint32_t slot = cls->pool_.allocate_slot();
    cls->pool_.entry(slot) = target;
    return ScriptValue(cls, slot);
}

void MemberClass::add_ref(uint32_t payload) { pool_.add_ref(payload); }

void MemberClass::release(uint32_t payload) {
    if (pool_.release(payload)) give_up_target(pool_.entry(payload));
}

std::string MemberClass::to_string(uint32_t) { return "<member>"; }
bool MemberClass::to_bool(uint32_t) { return true; }

// Calling the proxy looks up a member: the first argument is its name, and further arguments are
// ignored. The lookup passes false for must_exist.
ScriptValue MemberClass::call(uint32_t payload, const ArgList& arguments) {
    if (arguments.empty()) throw KSError("To few arguments to: " + type_name(payload));
    const idstring name = arguments[0].to_idstring();
    const ScriptValue target = pool_.entry(payload);
    return target.get_member(name, false);
}

std::string MemberClass::type_name(uint32_t) { return "<member>"; }

// ---- tag proxies

ClassTag* ClassTag::instance() {
    // Never destroyed: native objects destroyed at exit may still release tag values.
    static ClassTag* const instance = new ClassTag();
    return instance;
}

// Stores the tagged object, not its tag, so making the proxy does not read the tag.
ScriptValue ClassTag::make_value(const ScriptValue& target) {
    ClassTag* cls = instance();
    const uint32_t slot = cls->pool_.allocate_slot();
    cls->pool_.entry(slot) = target;
    return ScriptValue(cls, slot);
}

void ClassTag::add_ref(uint32_t payload) { pool_.add_ref(payload); }

void ClassTag::release(uint32_t payload) {
    if (pool_.release(payload)) give_up_target(pool_.entry(payload));
}

float ClassTag::to_number(uint32_t payload) { return deref(payload).to_number(); }
std::string ClassTag::to_string(uint32_t payload) { return deref(payload).to_string(); }
bool ClassTag::to_bool(uint32_t payload) { return deref(payload).to_bool(); }

// Assignment goes through the proxy: it replaces the tag of the target, and the proxy keeps
// pointing at the same target.
void ClassTag::assign(uint32_t payload, ScriptValue value) {
    const ScriptValue target = pool_.entry(payload);
    target.cls()->set_tag(target.payload(), value);
}

// Calls the value stored as the tag, not the object that carries it.
ScriptValue ClassTag::call(uint32_t payload, const ArgList& arguments) { return deref(payload).call(arguments); }

ScriptValue ClassTag::get_member(uint32_t payload, idstring name, bool must_exist) {
    return deref(payload).get_member(name, must_exist);
}

std::string ClassTag::type_name(uint32_t) { return "<tag>"; }

// Reads the tag afresh on each use. If a tag is 1 when the proxy is made and is later set to 2,
// to_number gives 2.
ScriptValue ClassTag::deref(uint32_t payload) {
    const ScriptValue target = pool_.entry(payload);
    return target.cls()->get_tag(target.payload());
}

}  // namespace kst::script
