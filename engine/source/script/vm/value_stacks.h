#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "script/bytecode/bytecode_check.h"
#include "script/script_value.h"

namespace kst::script {

// A fixed-capacity stack of script values that never reallocates, so a reference to an entry stays valid while
// others are pushed. Every push is checked: a script that would go past the capacity stops with a script error.
class ValueStack {
public:
    static constexpr uint32_t capacity = interpreter_stack_capacity;

    ValueStack();
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack();

    void push(const ScriptValue& value) {
        if (top_ == end_) overflow();
        new (top_) ScriptValue(value);
        ++top_;
    }
    void push(ScriptValue&& value) {
        if (top_ == end_) overflow();
        new (top_) ScriptValue(std::move(value));
        ++top_;
    }
    // Takes the top out of the stack; the caller's value carries its reference. The entry it leaves is void, so
    // its storage is reused without running its destructor.
    ScriptValue pop() { return ScriptValue(std::move(*--top_)); }
    // Releases the top, once it is off the stack as with pop; a value that counts no references just goes.
    void drop() {
        ScriptValue& top_entry = *--top_;
        if (top_entry.cls()->counts_references()) {
            const ScriptValue released(std::move(top_entry));
        }
    }

    ScriptValue& top() { return top_[-1]; }
    ScriptValue& at(uint32_t index) { return base_[index]; }
    uint32_t count() const noexcept { return static_cast<uint32_t>(top_ - base_); }

    // Shrinking releases the entries above n in ascending order; growing fills with void values. The stack above
    // n stays taken until all are released, so a release that runs script code finds a consistent stack.
    void resize(uint32_t n) {
        const uint32_t count = this->count();
        if (n < count && count - n <= plain_drop_limit) {
            ScriptValue* const new_top = base_ + n;
            // Values whose classes count nothing need no destructor call: the common exit of a call with
            // numbers for arguments and locals leaves here.
            ScriptValue* entry = new_top;
            while (entry < top_ && !entry->cls()->counts_references()) ++entry;
            if (entry == top_) {
                top_ = new_top;
                return;
            }
        }
        if (n != count) change_size(n);
    }

private:
    // The most entries that resize checks inline for values without references.
    static constexpr uint32_t plain_drop_limit = 8;

    void change_size(uint32_t n);
    [[noreturn]] static void overflow();

    struct alignas(ScriptValue) Slot {
        unsigned char bytes[sizeof(ScriptValue)];
    };
    std::unique_ptr<Slot[]> storage_;
    // Entries live from base_ up to top_; end_ is past the last slot. Pointers rather than a count: stores of
    // values, whose payloads are 32-bit integers, cannot alias them, so they stay in registers.
    ScriptValue* const base_;
    ScriptValue* top_;
    ScriptValue* const end_;
};

// The code positions of the call instructions whose callees have not returned, innermost last.
class CallSiteStack {
public:
    static constexpr uint32_t capacity = interpreter_stack_capacity;

    void push(const uint8_t* position) {
        if (count_ == capacity) overflow();
        sites_[count_++] = position;
    }
    void pop() noexcept {
        if (count_ > 0) --count_;
    }
    void clear() noexcept { count_ = 0; }
    uint32_t count() const noexcept { return count_; }
    // Entry i, 0 being the outermost.
    const uint8_t* at(uint32_t index) const noexcept { return sites_[index]; }

private:
    [[noreturn]] static void overflow();

    const uint8_t* sites_[capacity] = {};
    uint32_t count_ = 0;
};

// The process-wide state that every program's interpreter shares: the operand, local and call-site stacks, the
// depth of nested activations, and the fuel that bounds the work of one run (tests and fuzzing set it).
struct InterpreterState {
    static constexpr uint32_t default_depth_limit = 1000;

    ValueStack operands;
    ValueStack locals;
    CallSiteStack call_sites;
    uint32_t depth = 0;
    uint32_t depth_limit = default_depth_limit;
    // One unit is spent by every backward branch and every call; with none left, the running script stops with
    // an error.
    uint64_t fuel = UINT64_MAX;
    // One argument vector per activation depth, reused by the call instructions of that depth; a deque, so a
    // vector in use stays where it is when deeper ones are added.
    std::deque<ArgList> argument_vectors;
    uint32_t argument_vector_count = 0;
};

// Made on first use and never destroyed, so values released at process exit still find it.
InterpreterState& interpreter_state();

}  // namespace kst::script
