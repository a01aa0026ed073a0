#pragma once

#include <cstdint>
#include <string>

#include "script/script_value.h"
#include "script/vm/script_vm.h"

namespace kst::script {

// The targets of assignments: a local of the running body, a member of the current object, a global of the
// program. A reference owns nothing, so its values are copied and dropped without calling the class. Each program has one object of each class, which knows the program; the
// objects are never freed, and a program's destruction detaches them, so a reference that somehow outlived its
// program reports an error instead of reaching freed memory. Every place is checked before it is used.
class ScriptVM::ClassLocalRef final : public ScriptClass {
public:
    ClassLocalRef() noexcept : ScriptClass(false) {}

    // The payload is an absolute index into the local stack.
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    void assign(uint32_t payload, ScriptValue value) override;
    std::string type_name(uint32_t payload) override;
    ScriptValue deref(uint32_t payload) override;

    ScriptVM* program = nullptr;

private:
    ScriptValue& place(uint32_t payload);
};

class ScriptVM::ClassCurrentClassMemberRef final : public ScriptClass {
public:
    ClassCurrentClassMemberRef() noexcept : ScriptClass(false) {}

    // The payload is the member number in the instance that is current when the reference is used.
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    void assign(uint32_t payload, ScriptValue value) override;
    std::string type_name(uint32_t payload) override;
    ScriptValue deref(uint32_t payload) override;

    ScriptVM* program = nullptr;

private:
    ScriptValue& place(uint32_t payload);
};

class ScriptVM::ClassGlobalRef final : public ScriptClass {
public:
    ClassGlobalRef() noexcept : ScriptClass(false) {}

    // The payload is the global index.
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    void assign(uint32_t payload, ScriptValue value) override;
    std::string type_name(uint32_t payload) override;
    ScriptValue deref(uint32_t payload) override;

    ScriptVM* program = nullptr;

private:
    ScriptValue& place(uint32_t payload);
};

struct ScriptVM::ReferenceClasses {
    ClassLocalRef local;
    ClassCurrentClassMemberRef member;
    ClassGlobalRef global;

    // A set for the program, reusing one that a destroyed program gave back.
    static ReferenceClasses* take(ScriptVM* program);
    // Detaches the set from its program and keeps it for the next, in room take made.
    static void give_back(ReferenceClasses* classes) noexcept;
};

}  // namespace kst::script
