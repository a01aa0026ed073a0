#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "core/errors.h"
#include "core/global_allocation.h"
#include "platform/thread_stack.h"
#include "script/builtin_classes.h"
#include "script/bytecode/opcodes.h"
#include "script/bytecode/operand_codec.h"
#include "script/class_string.h"
#include "script/idstring.h"
#include "script/library.h"
#include "script/script_errors.h"
#include "script/vm/reference_classes.h"
#include "script/vm/script_vm.h"
#include "script/vm/scripted_class.h"
#include "script/vm/value_stacks.h"
#include "script/vm/vm_error.h"

namespace kst::script {

namespace {

[[noreturn]] void fail(const std::string& message) { throw KSError(message); }

idstring intern_name_operand(uint8_t*& position);

// The name operand at the position, rewritten in place to its interned id the first time it is read. An id or
// length that the rewritten form cannot hold leaves the text, which is interned again each time.
[[gnu::always_inline]] inline idstring read_name(uint8_t*& position) {
    if (is_rewritten_name(position)) {
        const idstring name = idstring::from_id(rewritten_name_id(position));
        position += rewritten_name_size(position);
        return name;
    }
    return intern_name_operand(position);
}

// A name operand in the compiler's form. It is a name of the program's text, which the load of the program
// brings: it takes the loads' room, not that of the names script code makes.
idstring intern_name_operand(uint8_t*& position) {
    const size_t length = std::strlen(reinterpret_cast<const char*>(position));
    const uint32_t size = name_operand_size(length);
    const IdStringTable::LoadScope program_text;
    const idstring name(std::string_view(reinterpret_cast<const char*>(position), length));
    if (can_rewrite_name(name.id(), size)) rewrite_name_operand(position, name.id(), size);
    position += size;
    return name;
}

// A call that re-enters the machine through native code (a callback of replace, delete_if, for_each, printf)
// costs native frames that the depth of activations does not count. An activation is refused with this much
// of the thread's stack left: room for the native work between two activations and for an error's unwinding.
constexpr std::size_t native_stack_reserve = KST_SANITIZER_BUILD ? 256u << 10 : 64u << 10;

// Once the fuel is spent, every further step fails.
void spend_fuel(InterpreterState& state) {
    if (state.fuel == 0) fail("Script error: out of fuel");
    --state.fuel;
}

// Little-endian operands at any alignment, read in place in the dispatch loop.
template <class T>
T load(const uint8_t* at) {
    static_assert(std::endian::native == std::endian::little);
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// fmod of two numbers. Whole numbers below 2^24 take the integer remainder, which is exactly what fmod gives
// them (a zero keeps the dividend's sign) at a fraction of the cost.
[[gnu::always_inline]] inline float remainder_of(float a, float b) {
    constexpr float exact_integers = 16777216.0f;
    if (std::fabs(a) < exact_integers && std::fabs(b) < exact_integers && b != 0.0f) {
        const auto whole_a = static_cast<int32_t>(a);
        const auto whole_b = static_cast<int32_t>(b);
        if (static_cast<float>(whole_a) == a && static_cast<float>(whole_b) == b) {
            const int32_t remainder = whole_a % whole_b;
            return remainder == 0 ? std::copysign(0.0f, a) : static_cast<float>(remainder);
        }
    }
    return std::fmod(a, b);
}

float number_of(const ScriptValue& value) { return std::bit_cast<float>(value.payload()); }

// The classes that the interpreter handles without asking them.
struct BuiltinClasses {
    ScriptClass* const number = ClassNumber::instance();
    ScriptClass* const boolean = ClassBoolean::instance();
    ScriptClass* const function = ScriptVM::ClassFunction::instance();

    ScriptValue number_value(float value) const { return ScriptValue(number, std::bit_cast<uint32_t>(value)); }
    ScriptValue boolean_value(bool value) const { return ScriptValue(boolean, value ? 1u : 0u); }
    // Stores a number in the slot. A value there that counts no references needs no release: the number takes
    // its storage without the temporary and the move.
    [[gnu::always_inline]] void put_number(ScriptValue& slot, float value) const {
        if (slot.cls()->counts_references()) {
            slot = number_value(value);
        } else {
            new (&slot) ScriptValue(number, std::bit_cast<uint32_t>(value));
        }
    }
    bool both_numbers(const ScriptValue& a, const ScriptValue& b) const {
        return a.cls() == number && b.cls() == number;
    }
    // less(a, b) through a's class; numbers directly, as their class would.
    bool less_than(const ScriptValue& a, const ScriptValue& b) const {
        if (both_numbers(a, b)) return number_of(a) < number_of(b);
        return a.less(b);
    }
    bool equal_values(const ScriptValue& a, const ScriptValue& b) const {
        if (a.cls() == b.cls() && a.payload() == b.payload()) return true;
        return !less_than(a, b) && !less_than(b, a);
    }
    bool truth_of(const ScriptValue& value) const {
        if (value.cls() == boolean) return value.payload() != 0;
        return value.to_bool();
    }
    // Values that deref gives back unchanged, without asking their class.
    bool derefs_to_itself(const ScriptValue& value) const {
        return value.cls() == number || value.cls() == boolean || value.is_void();
    }
    // add, sub, mul, div or mod of two numbers.
    [[gnu::always_inline]] static float number_arithmetic(Opcode op, float x, float y) {
        switch (op) {
            case Opcode::add: return x + y;
            case Opcode::sub: return x - y;
            case Opcode::mul: return x * y;
            case Opcode::div: return x / y;
            default: return remainder_of(x, y);
        }
    }
    // The result of add, sub, mul, div or mod; two numbers directly.
    [[gnu::always_inline]] ScriptValue arithmetic(Opcode op, const ScriptValue& a, const ScriptValue& b) const {
        if (both_numbers(a, b)) return number_value(number_arithmetic(op, number_of(a), number_of(b)));
        switch (op) {
            case Opcode::add: return a.add(b);
            case Opcode::sub: return a.subtract(b);
            // A number on the left lets the right operand's class multiply (number times vector).
            case Opcode::mul: return a.cls() == number ? b.multiply(a) : a.multiply(b);
            case Opcode::div: return a.divide(b);
            default: {
                const float y = b.to_number();
                return number_value(remainder_of(a.to_number(), y));
            }
        }
    }
    // The truth of lt, le, eq, ge, gt or ne.
    [[gnu::always_inline]] bool comparison(Opcode op, const ScriptValue& a, const ScriptValue& b) const {
        switch (op) {
            case Opcode::lt: return less_than(a, b);
            case Opcode::le: return !less_than(b, a);
            case Opcode::eq: return equal_values(a, b);
            case Opcode::ge: return !less_than(a, b);
            case Opcode::gt: return less_than(b, a);
            default: return less_than(a, b) || less_than(b, a);
        }
    }
};

constexpr bool is_arithmetic(Opcode op) noexcept { return op >= Opcode::add && op <= Opcode::mod; }
constexpr bool is_comparison(Opcode op) noexcept { return op >= Opcode::lt && op <= Opcode::ne; }

// The fused paths of the dispatch loop run a few instructions at once, reading the ones after the instruction they
// are at. A run of instructions whose operands have fixed sizes: start(i) is where its i-th instruction begins and
// operand(i) where that one's operand begins, counted from the run's first byte; size is the bytes of the run.
template <Opcode... ops>
struct InstructionRun {
    static constexpr uint32_t start(size_t index) {
        constexpr Opcode opcodes[] = {ops...};
        uint32_t offset = 0;
        for (size_t i = 0; i < index; ++i) offset += fixed_instruction_size(opcodes[i]);
        return offset;
    }
    static constexpr uint32_t operand(size_t index) { return start(index) + 1; }
    static constexpr uint32_t size = start(sizeof...(ops));
};

// In a run, add stands for any arithmetic or comparison: none of them has an operand.
static_assert([] {
    for (int op = 0; op < opcode_count; ++op) {
        const auto opcode = static_cast<Opcode>(op);
        if ((is_arithmetic(opcode) || is_comparison(opcode)) &&
            fixed_instruction_size(opcode) != fixed_instruction_size(Opcode::add)) {
            return false;
        }
    }
    return true;
}());

// A number constant as the right operand: push_number f32 c | add, sub, mul, div, mod, lt, le, eq, ge, gt or ne.
using ConstantOperation = InstructionRun<Opcode::push_number, Opcode::add>;

// A comparison's result deciding a branch, read from just past the comparison: brif or brifn u32 t, then maybe
// bra u32 u (a loop or an if with an else goes on with an unconditional branch).
using ConditionalBranch = InstructionRun<Opcode::brif, Opcode::bra>;

// "s := s <op> c" on a local: ref_local u8 s | push_local u8 s | push_number f32 c | add, sub, mul, div or mod |
// assign.
using LocalUpdate =
    InstructionRun<Opcode::ref_local, Opcode::push_local, Opcode::push_number, Opcode::add, Opcode::assign>;

}  // namespace

void ScriptVM::interpret(uint32_t offset, const ArgList& arguments, uint32_t keep) {
    execute(offset, &arguments, 0, keep);
}

ScriptValue ScriptVM::call_global_function(const ProgramEntry& entry, const ArgList* arguments,
                                           uint32_t arguments_in_place) {
    run_global_function(entry, arguments, arguments_in_place);
    return interpreter_state().operands.pop();
}

// A plain function runs outside any class context; the caller's context is back however the call ends.
void ScriptVM::run_global_function(const ProgramEntry& entry, const ArgList* arguments, uint32_t arguments_in_place) {
    ScriptVM& program = *entry.program;
    class ContextGuard {
    public:
        explicit ContextGuard(ScriptVM& program) : program_(program), saved_(program.current_class_) {
            program.current_class_ = nullptr;
        }
        ContextGuard(const ContextGuard&) = delete;
        ContextGuard& operator=(const ContextGuard&) = delete;
        ~ContextGuard() { program_.current_class_ = saved_; }

    private:
        ScriptVM& program_;
        ScriptedClassBase* saved_;
    } guard(program);
    program.execute(entry.code_offset, arguments, arguments_in_place, 1);
}

void ScriptVM::execute(uint32_t offset, const ArgList* arguments, uint32_t arguments_in_place, uint32_t keep) {
    InterpreterState& state = interpreter_state();
    ValueStack& operands = state.operands;
    ValueStack& locals = state.locals;
    if (state.depth >= state.depth_limit || platform::thread_stack_left() < native_stack_reserve) {
        fail("Script error: stack overflow");
    }
    if (operands.count() + keep > ValueStack::capacity) fail("Script error: stack overflow");
    if (offset >= code_.size()) fail("Internal error: code offset out of range");

    // Restores the stacks, the frame base and the depth however the activation ends: with the kept results
    // after a return, without them after an error.
    class Activation {
    public:
        Activation(ScriptVM& program, InterpreterState& state, uint32_t arguments_in_place, uint32_t keep)
            : program_(program),
              state_(state),
              saved_frame_(program.frame_base_),
              local_floor_(state.locals.count() - arguments_in_place),
              operand_floor_(state.operands.count()),
              keep_(keep),
              depth_(state.depth) {
            // The one step that can fail comes first: nothing is changed yet when it does.
            if (depth_ >= state.argument_vector_count) {
                state.argument_vectors.resize(depth_ + 1);
                state.argument_vector_count = depth_ + 1;
            }
            ++program.active_;
            ++state.depth;
            program.frame_base_ = local_floor_;
        }
        Activation(const Activation&) = delete;
        Activation& operator=(const Activation&) = delete;
        ~Activation() {
            state_.operands.resize(returned ? operand_floor_ + keep_ : operand_floor_);
            state_.locals.resize(local_floor_);
            program_.frame_base_ = saved_frame_;
            --state_.depth;
            --program_.active_;
        }

        ArgList& argument_vector() {
            // Found once: a deque keeps its elements where they are while deeper ones are added.
            if (argument_vector_ == nullptr) argument_vector_ = &state_.argument_vectors[depth_];
            return *argument_vector_;
        }
        bool returned = false;

    private:
        ScriptVM& program_;
        InterpreterState& state_;
        uint32_t saved_frame_;
        uint32_t local_floor_;
        uint32_t operand_floor_;
        uint32_t keep_;
        uint32_t depth_;
        ArgList* argument_vector_ = nullptr;
        // Names made while script code runs are held to the scripts' limit.
        IdStringTable::ScriptScope names_;
    };
    Activation activation(*this, state, arguments_in_place, keep);
    if (arguments != nullptr) {
        for (const ScriptValue& argument : *arguments) locals.push(argument);
    }

    static const BuiltinClasses builtin;
    uint8_t* const code = code_.data();
    uint8_t* position = code + offset;

    auto current_class = [this]() -> ScriptedClassBase& {
        if (current_class_ == nullptr) fail("Script error: no current object");
        return *current_class_;
    };
    auto local_index = [&](uint8_t slot) {
        const uint32_t index = frame_base_ + slot;
        if (index >= locals.count()) fail("Internal error: local " + std::to_string(slot) + " out of range");
        return index;
    };
    auto global_index = [&](uint16_t index) {
        if (index >= globals_.size()) fail("Internal error: global " + std::to_string(index) + " out of range");
        return index;
    };
    auto branch_to = [&](uint32_t target) {
        uint8_t* const destination = code + target;
        // Every loop takes a backward branch: that is where a run's fuel is spent.
        if (destination <= position) spend_fuel(state);
        position = destination;
    };
    // A comparison's result, with the read position just past the comparison: a ConditionalBranch there takes it
    // directly, else it is pushed.
    auto push_condition = [&](bool result) __attribute__((always_inline)) {
        using Run = ConditionalBranch;
        uint8_t* const run = position;
        const auto next = static_cast<Opcode>(run[Run::start(0)]);
        if (next == Opcode::brif || next == Opcode::brifn) {
            const uint32_t target = load<uint32_t>(run + Run::operand(0));
            position = run + Run::start(1);
            if (result == (next == Opcode::brif)) {
                branch_to(target);
            } else if (static_cast<Opcode>(run[Run::start(1)]) == Opcode::bra) {
                position = run + Run::operand(1);
                branch_to(load<uint32_t>(position));
            }
            return;
        }
        operands.push(builtin.boolean_value(result));
    };
    // At the push_number of a ConstantOperation whose left operand is a number: the result, without the push and
    // the dispatch of the operation; then goes on after both. The left operand is the top of the operand stack,
    // which the result replaces, or else a value elsewhere (a local), and the result is pushed. False, with
    // nothing done, otherwise.
    auto apply_number_constant = [&](uint8_t * at, const ScriptValue& left, bool left_on_stack)
                                     __attribute__((always_inline))
                                         ->bool {
        using Run = ConstantOperation;
        const auto next = static_cast<Opcode>(at[Run::start(1)]);
        if (!is_arithmetic(next) && !is_comparison(next)) return false;
        if (left.cls() != builtin.number) return false;
        const float constant = load<float>(at + Run::operand(0));
        position = at + Run::size;
        if (is_arithmetic(next)) {
            const float result = builtin.number_arithmetic(next, number_of(left), constant);
            if (left_on_stack) {
                builtin.put_number(operands.top(), result);
            } else {
                operands.push(builtin.number_value(result));
            }
        } else {
            const bool result = builtin.comparison(next, left, builtin.number_value(constant));
            if (left_on_stack) operands.drop();
            push_condition(result);
        }
        return true;
    };
    // At the ref_local of a LocalUpdate of a local that holds a number, local-stack entry index: updates the local
    // in place, without the reference, the pushes and the assignment; then goes on after the run. False, with
    // nothing done, otherwise.
    auto update_local_in_place = [&](uint8_t * at, uint32_t index) __attribute__((always_inline))->bool {
        using Run = LocalUpdate;
        if (static_cast<Opcode>(at[Run::start(1)]) != Opcode::push_local ||
            at[Run::operand(1)] != at[Run::operand(0)] ||
            static_cast<Opcode>(at[Run::start(2)]) != Opcode::push_number ||
            !is_arithmetic(static_cast<Opcode>(at[Run::start(3)])) ||
            static_cast<Opcode>(at[Run::start(4)]) != Opcode::assign || locals.at(index).cls() != builtin.number) {
            return false;
        }
        const auto operation = static_cast<Opcode>(at[Run::start(3)]);
        ScriptValue& local = locals.at(index);
        builtin.put_number(local,
                           builtin.number_arithmetic(operation, number_of(local), load<float>(at + Run::operand(2))));
        position = at + Run::size;
        return true;
    };
    // Replaces the two topmost values by one.
    auto replace_pair = [&](ScriptValue&& result) {
        operands.drop();
        operands.top() = std::move(result);
    };

    try {
        for (;;) {
            const uint8_t op = *position++;
            switch (static_cast<Opcode>(op)) {
                case Opcode::return_: activation.returned = true; return;
                case Opcode::import: declare_import(read_name(position)); break;
                case Opcode::object: {
                    const idstring name = read_name(position);
                    if (current_class_ != nullptr) {
                        current_class_->add_member(name);
                    } else {
                        globals_.emplace_back();
                    }
                    break;
                }
                case Opcode::function: {
                    const uint32_t body = load<uint32_t>(position);
                    position += 4;
                    const idstring name = read_name(position);
                    if (current_class_ != nullptr) {
                        current_class_->add_method(body, name);
                    } else {
                        declare_function(name, body);
                    }
                    break;
                }
                case Opcode::class_: begin_class(read_name(position)); break;
                case Opcode::end_class: end_class(); break;
                case Opcode::push_number:
                    if (operands.count() == 0 || !apply_number_constant(position - 1, operands.top(), true)) {
                        operands.push(builtin.number_value(load<float>(position)));
                        position += 4;
                    }
                    break;
                case Opcode::push_string: {
                    const size_t length = std::strlen(reinterpret_cast<const char*>(position));
                    operands.push(
                        ClassString::make_value(std::string(reinterpret_cast<const char*>(position), length)));
                    position += name_operand_size(length);
                    break;
                }
                case Opcode::push_true: operands.push(builtin.boolean_value(true)); break;
                case Opcode::push_false: operands.push(builtin.boolean_value(false)); break;
                case Opcode::push_void: operands.push(ScriptValue()); break;
                case Opcode::push_this: operands.push(current_class().this_value()); break;
                case Opcode::push_global: {
                    const uint16_t index = global_index(load<uint16_t>(position));
                    position += 2;
                    operands.push(globals_[index]);
                    break;
                }
                case Opcode::ref_global: {
                    const uint16_t index = load<uint16_t>(position);
                    position += 2;
                    operands.push(ScriptValue(&references_->global, index));
                    break;
                }
                case Opcode::push_member: operands.push(current_class().current_member(*position++)); break;
                case Opcode::ref_member: operands.push(ScriptValue(&references_->member, *position++)); break;
                case Opcode::push_local: {
                    const ScriptValue& local = locals.at(local_index(*position++));
                    if (static_cast<Opcode>(*position) != Opcode::push_number ||
                        !apply_number_constant(position, local, false)) {
                        operands.push(local);
                    }
                    break;
                }
                case Opcode::ref_local: {
                    const uint32_t index = local_index(*position);
                    if (update_local_in_place(position - 1, index)) break;
                    ++position;
                    operands.push(ScriptValue(&references_->local, index));
                    break;
                }
                case Opcode::cnv_number:
                    if (operands.top().cls() != builtin.number) {
                        operands.top() = builtin.number_value(operands.top().to_number());
                    }
                    break;
                case Opcode::cnv_string: operands.top() = ClassString::make_value(operands.top().to_string()); break;
                case Opcode::cnv_boolean: operands.top() = builtin.boolean_value(operands.top().to_bool()); break;
                case Opcode::pop:
                case Opcode::drop: operands.drop(); break;
                case Opcode::add:
                case Opcode::sub:
                case Opcode::mul:
                case Opcode::div:
                case Opcode::mod: {
                    const ScriptValue& left = operands.at(operands.count() - 2);
                    const ScriptValue& right = operands.top();
                    if (builtin.both_numbers(left, right)) {
                        const float result =
                            builtin.number_arithmetic(static_cast<Opcode>(op), number_of(left), number_of(right));
                        operands.drop();
                        builtin.put_number(operands.top(), result);
                    } else {
                        replace_pair(builtin.arithmetic(static_cast<Opcode>(op), left, right));
                    }
                    break;
                }
                case Opcode::negate: operands.top() = builtin.number_value(-operands.top().to_number()); break;
                case Opcode::add_number:
                case Opcode::sub_number:
                case Opcode::mul_number:
                case Opcode::div_number: {
                    const float b = operands.top().to_number();
                    const float a = operands.at(operands.count() - 2).to_number();
                    const Opcode which = static_cast<Opcode>(op);
                    const float result = which == Opcode::add_number   ? a + b
                                         : which == Opcode::sub_number ? a - b
                                         : which == Opcode::mul_number ? a * b
                                                                       : a / b;
                    replace_pair(builtin.number_value(result));
                    break;
                }
                case Opcode::lt:
                case Opcode::le:
                case Opcode::eq:
                case Opcode::ge:
                case Opcode::gt:
                case Opcode::ne: {
                    const bool result =
                        builtin.comparison(static_cast<Opcode>(op), operands.at(operands.count() - 2), operands.top());
                    operands.drop();
                    operands.drop();
                    push_condition(result);
                    break;
                }
                case Opcode::resize:
                    locals.resize(frame_base_ + *position++);
                    // The end of a loop body: the branch back follows.
                    if (static_cast<Opcode>(*position) == Opcode::bra) {
                        ++position;
                        branch_to(load<uint32_t>(position));
                    }
                    break;
                case Opcode::assign: {
                    ScriptValue value = operands.pop();
                    const ScriptValue target = operands.pop();
                    // The program's own local references store directly, as their class would.
                    if (target.cls() == &references_->local && target.payload() < locals.count()) {
                        locals.at(target.payload()) = std::move(value);
                    } else {
                        target.cls()->assign(target.payload(), std::move(value));
                    }
                    break;
                }
                case Opcode::bra: branch_to(load<uint32_t>(position)); break;
                case Opcode::brif:
                case Opcode::brifn: {
                    const uint32_t target = load<uint32_t>(position);
                    position += 4;
                    const bool truth = builtin.truth_of(operands.top());
                    operands.drop();
                    if (truth == (static_cast<Opcode>(op) == Opcode::brif)) branch_to(target);
                    break;
                }
                case Opcode::member: {
                    const idstring name = read_name(position);
                    // A member of a native object binds without counting the object's slot twice.
                    ScriptValue& object = operands.top();
                    if (!LibraryHelper::CppClass::bind_member_in_place(object, name)) {
                        object = object.get_member(name, true);
                    }
                    break;
                }
                case Opcode::call: {
                    const uint32_t count = *position;
                    if (locals.count() < frame_base_ + count) fail("Internal error: call without its arguments");
                    spend_fuel(state);
                    state.call_sites.push(position - 1);
                    // The callee stays alive until it returns, whatever the call does to the values naming it.
                    const ScriptValue callee = operands.pop();
                    if (callee.cls() == builtin.function) {
                        const ProgramEntry& entry = program_handles().entry(callee.payload());
                        if (entry.program == nullptr) fail("Program containing function has been destroyed");
                        run_global_function(entry, nullptr, count);
                    } else {
                        ArgList& call_arguments = activation.argument_vector();
                        class ClearOnExit {
                        public:
                            explicit ClearOnExit(ArgList& list) : list_(list) {}
                            ClearOnExit(const ClearOnExit&) = delete;
                            ClearOnExit& operator=(const ClearOnExit&) = delete;
                            ~ClearOnExit() { list_.clear(); }

                        private:
                            ArgList& list_;
                        } clear_on_exit(call_arguments);
                        const uint32_t first = locals.count() - count;
                        for (uint32_t i = first; i < locals.count(); ++i) {
                            call_arguments.push_back(std::move(locals.at(i)));
                        }
                        locals.resize(first);
                        operands.push(callee.call(call_arguments));
                    }
                    state.call_sites.pop();
                    ++position;
                    // The deref that follows every call leaves a plain result as it is: it need not be dispatched.
                    if (static_cast<Opcode>(*position) == Opcode::deref && builtin.derefs_to_itself(operands.top())) {
                        ++position;
                    }
                    break;
                }
                case Opcode::param: locals.push(operands.pop()); break;
                case Opcode::deref:
                    if (!builtin.derefs_to_itself(operands.top())) operands.top() = operands.top().deref();
                    break;
                default: fail("Internal error: Invalid opcode");
            }
        }
    } catch (const VMError&) {
        throw;  // already placed where it arose, in this script or one it called
    } catch (const std::bad_alloc&) {
        // Memory that the script asked for was not to be had: reported where it asked, like any other error.
        throw VMError::out_of_memory(position);
    } catch (const ErrorWithCStack&) {
        throw;  // the run-time environment's own errors already name the script they concern
    } catch (const std::exception& error) {
        // Every std::exception that the catches above do not let through leaves script code as a script error: a
        // VMError with its text at the position reached, which the run-time environment reports with the script
        // and line. KSError from the value classes is one; any other failure of native code the script called
        // (a disk error, an archive's range error) is treated alike, for the script line is what a reader can act
        // on.
        throw VMError(error.what(), position);
    }
}

}  // namespace kst::script
