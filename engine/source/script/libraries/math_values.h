#pragma once

// The script's immutable math values: vectors "<vector3>", polar coordinates "<polar>", rotations "<rotation>"
// and 64-bit integers "<int64>". A value's payload is a slot of its class's reference-counted pool; every
// operation makes a new value. Native code boxes and unboxes them only through make_value and value_cast.

#include <cstdint>
#include <string>

#include "core/quaternion.h"
#include "core/vector_math.h"
#include "script/script_value.h"
#include "script/slot_pool.h"

namespace kst::script {

// The pool and reference counting that the four classes share.
template <class Entry>
class PooledValueClass : public ScriptClass {
public:
    void add_ref(uint32_t payload) override { pool_.add_ref(payload); }
    // A freed slot keeps its entry until it is taken again.
    void release(uint32_t payload) override { pool_.release(payload); }

    // A copy: making other values may grow the pool.
    Entry entry(uint32_t payload) const { return pool_.entry(payload); }
    const ValuePool<Entry>& pool() const noexcept { return pool_; }

protected:
    PooledValueClass() = default;

    // A new value holding the only reference to a slot with a copy of the entry.
    ScriptValue box(const Entry& value) {
        const uint32_t slot = pool_.allocate_slot();
        pool_.entry(slot) = value;
        return ScriptValue(this, slot);
    }

private:
    ValuePool<Entry> pool_;
};

class ClassVector3 final : public PooledValueClass<Vector3> {
public:
    // The class and its pool, made on first use and never destroyed.
    static ClassVector3* ensure_registered();
    static ScriptValue make_value(const Vector3& value);

    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    ScriptValue add(uint32_t payload, ScriptValue right) override;
    ScriptValue subtract(uint32_t payload, ScriptValue right) override;
    // By a rotation: the vector turned; by anything else: scaled by its number.
    ScriptValue multiply(uint32_t payload, ScriptValue right) override;
    ScriptValue divide(uint32_t payload, ScriptValue right) override;
    bool less(uint32_t payload, ScriptValue other) override;
    std::string type_name(uint32_t payload) override;

private:
    ClassVector3() = default;
};

class ClassPolar final : public PooledValueClass<Polar> {
public:
    static ClassPolar* ensure_registered();
    static ScriptValue make_value(const Polar& value);

    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    ScriptValue add(uint32_t payload, ScriptValue right) override;
    // The spin difference is wrapped into [-pi, pi].
    ScriptValue subtract(uint32_t payload, ScriptValue right) override;
    ScriptValue multiply(uint32_t payload, ScriptValue right) override;
    ScriptValue divide(uint32_t payload, ScriptValue right) override;
    bool less(uint32_t payload, ScriptValue other) override;
    std::string type_name(uint32_t payload) override;

private:
    ClassPolar() = default;
};

class ClassQuaternion final : public PooledValueClass<GQuat> {
public:
    static ClassQuaternion* ensure_registered();
    static ScriptValue make_value(const GQuat& value);

    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    // Only by another rotation: the product with this one on the left.
    ScriptValue multiply(uint32_t payload, ScriptValue right) override;
    std::string type_name(uint32_t payload) override;

private:
    ClassQuaternion() = default;
};

class ClassInt64 final : public PooledValueClass<int64_t> {
public:
    // Made on first use and never destroyed, like the other three, so values released at exit find their pool.
    static ClassInt64* ensure_registered();
    static ScriptValue make_value(int64_t value);

    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    // Sums, differences and products wrap around in two's complement.
    ScriptValue add(uint32_t payload, ScriptValue right) override;
    ScriptValue subtract(uint32_t payload, ScriptValue right) override;
    ScriptValue multiply(uint32_t payload, ScriptValue right) override;
    // Truncating toward zero; a zero divisor raises "Division by zero".
    ScriptValue divide(uint32_t payload, ScriptValue right) override;
    bool less(uint32_t payload, ScriptValue other) override;
    std::string type_name(uint32_t payload) override;

private:
    ClassInt64() = default;
};

// The helpers that the value classes and the math library share.

// The vector scaled to unit length; (0, 0, 1) when its squared length is at most 0.000001 or not a number.
Vector3 normalized_or_up(const Vector3& v);
// The row vector v times the rotation's matrix.
Vector3 rotate_by(const Vector3& v, const GQuat& rotation);

// Radians to the degrees that scripts see.
inline constexpr float radians_to_degrees = 57.295776f;

template <>
ScriptValue make_value<Vector3>(const Vector3& value);
template <>
ScriptValue make_value<Polar>(const Polar& value);
template <>
ScriptValue make_value<GQuat>(const GQuat& value);
template <>
ScriptValue make_value<long long>(const long long& value);

template <>
Vector3 value_cast<Vector3>(const ScriptValue& value);
template <>
Polar value_cast<Polar>(const ScriptValue& value);
template <>
GQuat value_cast<GQuat>(const ScriptValue& value);
template <>
long long value_cast<long long>(const ScriptValue& value);

}  // namespace kst::script
