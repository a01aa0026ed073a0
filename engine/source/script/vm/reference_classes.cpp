#include "script/vm/reference_classes.h"

#include <vector>

#include "script/script_errors.h"
#include "script/vm/scripted_class.h"
#include "script/vm/value_stacks.h"

namespace kst::script {

namespace {

// Sets no program holds; never freed, since a stray reference value may still name one.
std::vector<ScriptVM::ReferenceClasses*>& spare_reference_classes() {
    static auto* const spare = new std::vector<ScriptVM::ReferenceClasses*>();
    return *spare;
}

ScriptVM& program_or_error(ScriptVM* program) {
    if (program == nullptr) throw KSError("Program containing reference has been destroyed");
    return *program;
}

// A place can hold a reference, even one to itself (code that did not come from the compiler can store one), so
// reading through references nests without end: past this depth it stops with a script error instead of
// exhausting the native stack. The compiler's code never stores a reference.
constexpr uint32_t reference_depth_limit = 64;
uint32_t reference_depth = 0;

class ReferenceDepthGuard {
public:
    ReferenceDepthGuard() {
        if (reference_depth >= reference_depth_limit) throw KSError("Script error: references nested too deeply");
        ++reference_depth;
    }
    ReferenceDepthGuard(const ReferenceDepthGuard&) = delete;
    ReferenceDepthGuard& operator=(const ReferenceDepthGuard&) = delete;
    ~ReferenceDepthGuard() { --reference_depth; }
};

// "&" and the type of what the place holds.
std::string reference_name(const std::string& held) {
    std::string name = "&";
    name += held;
    return name;
}

}  // namespace

ScriptVM::ReferenceClasses* ScriptVM::ReferenceClasses::take(ScriptVM* program) {
    std::vector<ReferenceClasses*>& spare = spare_reference_classes();
    ReferenceClasses* classes = nullptr;
    if (spare.empty()) {
        // The list has room for every set there is, so give_back, which destructors call, never needs memory.
        static size_t sets_made = 0;
        spare.reserve(sets_made + 1);
        classes = new ReferenceClasses();
        ++sets_made;
    } else {
        classes = spare.back();
        spare.pop_back();
    }
    classes->local.program = program;
    classes->member.program = program;
    classes->global.program = program;
    return classes;
}

void ScriptVM::ReferenceClasses::give_back(ReferenceClasses* classes) noexcept {
    classes->local.program = nullptr;
    classes->member.program = nullptr;
    classes->global.program = nullptr;
    spare_reference_classes().push_back(classes);
}

// ---- locals

ScriptValue& ScriptVM::ClassLocalRef::place(uint32_t payload) {
    ValueStack& locals = interpreter_state().locals;
    if (payload >= locals.count()) throw KSError("Script error: reference to a local that is gone");
    return locals.at(payload);
}

float ScriptVM::ClassLocalRef::to_number(uint32_t) { return -1.0f; }
std::string ScriptVM::ClassLocalRef::to_string(uint32_t payload) { return type_name(payload); }
bool ScriptVM::ClassLocalRef::to_bool(uint32_t) { return true; }
void ScriptVM::ClassLocalRef::assign(uint32_t payload, ScriptValue value) { place(payload) = std::move(value); }
ScriptValue ScriptVM::ClassLocalRef::deref(uint32_t payload) {
    const ReferenceDepthGuard depth;
    return place(payload).deref();
}

std::string ScriptVM::ClassLocalRef::type_name(uint32_t payload) {
    const ReferenceDepthGuard depth;
    ValueStack& locals = interpreter_state().locals;
    return reference_name(payload < locals.count() ? locals.at(payload).type_name() : ScriptValue().type_name());
}

// ---- members of the current object

ScriptValue& ScriptVM::ClassCurrentClassMemberRef::place(uint32_t payload) {
    ScriptedClassBase* cls = program_or_error(program).current_class();
    if (cls == nullptr) throw KSError("Script error: no current object");
    return cls->current_member(payload);
}

float ScriptVM::ClassCurrentClassMemberRef::to_number(uint32_t) { return -1.0f; }
std::string ScriptVM::ClassCurrentClassMemberRef::to_string(uint32_t payload) { return type_name(payload); }
bool ScriptVM::ClassCurrentClassMemberRef::to_bool(uint32_t) { return true; }

void ScriptVM::ClassCurrentClassMemberRef::assign(uint32_t payload, ScriptValue value) {
    place(payload) = std::move(value);
}

// A plain copy of the member, not asking the value for its own deref.
ScriptValue ScriptVM::ClassCurrentClassMemberRef::deref(uint32_t payload) { return place(payload); }

std::string ScriptVM::ClassCurrentClassMemberRef::type_name(uint32_t payload) {
    ScriptedClassBase* cls = program != nullptr ? program->current_class() : nullptr;
    if (cls == nullptr) return "&<no object>";
    const ReferenceDepthGuard depth;
    return reference_name(cls->name() + "." + place(payload).type_name());
}

// ---- globals

ScriptValue& ScriptVM::ClassGlobalRef::place(uint32_t payload) {
    std::vector<ScriptValue>& globals = program_or_error(program).globals();
    if (payload >= globals.size()) throw KSError("Script error: no global " + std::to_string(payload));
    return globals[payload];
}

float ScriptVM::ClassGlobalRef::to_number(uint32_t) { return -1.0f; }
std::string ScriptVM::ClassGlobalRef::to_string(uint32_t payload) { return type_name(payload); }
bool ScriptVM::ClassGlobalRef::to_bool(uint32_t) { return true; }
void ScriptVM::ClassGlobalRef::assign(uint32_t payload, ScriptValue value) { place(payload) = std::move(value); }
ScriptValue ScriptVM::ClassGlobalRef::deref(uint32_t payload) {
    const ReferenceDepthGuard depth;
    return place(payload).deref();
}

std::string ScriptVM::ClassGlobalRef::type_name(uint32_t payload) {
    const ReferenceDepthGuard depth;
    const bool known = program != nullptr && payload < program->globals().size();
    return reference_name(known ? program->globals()[payload].type_name() : ScriptValue().type_name());
}

}  // namespace kst::script
