#include "script/vm/value_stacks.h"

#include "script/script_errors.h"

namespace kst::script {

namespace {

[[noreturn]] void stack_overflow() { throw KSError("Script error: stack overflow"); }

}  // namespace

ValueStack::ValueStack()
    : storage_(new Slot[capacity]),
      base_(reinterpret_cast<ScriptValue*>(storage_.get())),
      top_(base_),
      end_(base_ + capacity) {}

ValueStack::~ValueStack() { resize(0); }

void ValueStack::overflow() { stack_overflow(); }

void ValueStack::change_size(uint32_t n) {
    if (n > capacity) overflow();
    const uint32_t count = this->count();
    if (n > count) {
        for (uint32_t i = count; i < n; ++i) new (&base_[i]) ScriptValue();
        top_ = base_ + n;
        return;
    }
    // Values whose classes count nothing release nothing, so no code can run while they go.
    bool plain = true;
    for (uint32_t i = n; i < count && plain; ++i) plain = !base_[i].cls()->counts_references();
    if (plain) {
        for (uint32_t i = n; i < count; ++i) base_[i].~ScriptValue();
        top_ = base_ + n;
        return;
    }
    // Each entry is taken out of its slot and released where it stands, in ascending order, while the count still
    // covers them all: a release that runs script code pushes above them. Nothing is allocated, for a shrink runs
    // while errors unwind, those of memory running out included.
    for (uint32_t i = n; i < count; ++i) {
        const ScriptValue released(std::move(base_[i]));
    }
    for (uint32_t i = n; i < count; ++i) base_[i].~ScriptValue();
    top_ = base_ + n;
}

void CallSiteStack::overflow() { stack_overflow(); }

InterpreterState& interpreter_state() {
    static InterpreterState* const state = new InterpreterState();
    return *state;
}

}  // namespace kst::script
