#include "script/vm/value_stacks.h"

#include "script/script_errors.h"

namespace kst::script {

namespace {

[[noreturn]] void stack_overflow() { throw KSError("Script error: stack overflow"); }

}  // namespace

ValueStack::ValueStack() : storage_(new Slot[capacity]) {}

ValueStack::~ValueStack() { resize(0); }

void ValueStack::overflow() { stack_overflow(); }

void ValueStack::change_size(uint32_t n) {
    if (n > capacity) overflow();
    if (n > count_) {
        for (uint32_t i = count_; i < n; ++i) new (&slots()[i]) ScriptValue();
        count_ = n;
        return;
    }
    // Values whose classes count nothing release nothing, so no code can run while they go.
    bool plain = true;
    for (uint32_t i = n; i < count_ && plain; ++i) plain = !slots()[i].cls()->counts_references();
    if (plain) {
        for (uint32_t i = n; i < count_; ++i) slots()[i].~ScriptValue();
        count_ = n;
        return;
    }
    // Nested shrinking (a release that runs a script) uses a scratch list of its own.
    std::vector<ScriptValue> moved;
    moved.swap(released_);
    moved.clear();
    moved.reserve(count_ - n);
    for (uint32_t i = n; i < count_; ++i) {
        moved.push_back(std::move(slots()[i]));
        slots()[i].~ScriptValue();
    }
    count_ = n;
    for (ScriptValue& value : moved) value = ScriptValue();
    moved.clear();
    released_.swap(moved);
}

void CallSiteStack::push(const uint8_t* position) {
    if (count_ == capacity) stack_overflow();
    sites_[count_++] = position;
}

InterpreterState& interpreter_state() {
    static InterpreterState* const state = new InterpreterState();
    return *state;
}

}  // namespace kst::script
