#pragma once

#include <cstdint>
#include <string>

#include "script/script_value.h"
#include "script/slot_pool.h"

namespace kst::script {

// Numbers: the payload is the bit pattern of a 32-bit float.
class ClassNumber final : public ScriptClass {
public:
    constexpr ClassNumber() noexcept : ScriptClass(false) {}

    static ClassNumber* instance() noexcept;
    static ScriptValue make_value(float value);
    static ScriptValue make_value_from_int(int32_t value);
    static bool is_number(const ScriptValue& value) noexcept { return value.cls() == instance(); }

    // Number to text: the integer when the float holds one exactly, else "%1.8g".
    static std::string format_number(float value);

    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue add(uint32_t payload, ScriptValue right) override;
    ScriptValue subtract(uint32_t payload, ScriptValue right) override;
    ScriptValue multiply(uint32_t payload, ScriptValue right) override;
    ScriptValue divide(uint32_t payload, ScriptValue right) override;
    ScriptValue modulo(uint32_t payload, ScriptValue right) override;
    bool less(uint32_t payload, ScriptValue other) override;
    std::string type_name(uint32_t payload) override;
};

// Booleans: payload 0 or 1. No operators; false orders before true.
class ClassBoolean final : public ScriptClass {
public:
    constexpr ClassBoolean() noexcept : ScriptClass(false) {}

    static ClassBoolean* instance() noexcept;
    static ScriptValue make_value(bool value);

    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    std::string type_name(uint32_t payload) override;
};

// A method bound to its target by name: calling it calls the target's method of that name.
class ClassIdMethod final : public ScriptClass {
public:
    struct Entry {
        ScriptValue target;
        idstring method;
    };

    static ClassIdMethod* ensure_registered();
    static ScriptValue make_value(const ScriptValue& target, idstring method);

    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    std::string type_name(uint32_t payload) override;

    const ValuePool<Entry>& pool() const noexcept { return pool_; }

private:
    ClassIdMethod() = default;
    ValuePool<Entry> pool_;
};

// The value of value.member: called with a name, it looks that member of the value up.
class MemberClass final : public ScriptClass {
public:
    static MemberClass* ensure_registered();
    static ScriptValue make_value(const ScriptValue& target);

    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    std::string type_name(uint32_t payload) override;

    const ValuePool<ScriptValue>& pool() const noexcept { return pool_; }

private:
    MemberClass() = default;
    ValuePool<ScriptValue> pool_;
};

// The value of value.extension: reads and writes the tag of the value.
class ClassTag final : public ScriptClass {
public:
    static ClassTag* instance();
    static ScriptValue make_value(const ScriptValue& target);

    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    void assign(uint32_t payload, ScriptValue value) override;
    ScriptValue call(uint32_t payload, const ArgList& arguments) override;
    ScriptValue get_member(uint32_t payload, idstring name, bool must_exist) override;
    std::string type_name(uint32_t payload) override;
    ScriptValue deref(uint32_t payload) override;

    const ValuePool<ScriptValue>& pool() const noexcept { return pool_; }

private:
    ClassTag() = default;
    ValuePool<ScriptValue> pool_;
};

}  // namespace kst::script
