#include "script/bytecode/bytecode_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "script/bytecode/opcodes.h"
#include "script/bytecode/operand_codec.h"

namespace kst::script {

namespace {

struct Rejection {
    uint32_t offset;
    std::string problem;
};

[[noreturn]] void reject(uint32_t offset, std::string problem) { throw Rejection{offset, std::move(problem)}; }

constexpr int32_t no_class = -1;

struct BodyEntry {
    uint32_t offset;
    // The class whose method the body is, or no_class.
    int32_t cls;
};

// What the declaration section declares.
struct Declarations {
    uint32_t end = 0;
    uint32_t globals = 0;
    std::vector<uint32_t> class_members;
    std::vector<BodyEntry> bodies;
};

uint32_t instruction_size(std::span<const uint8_t> code, uint32_t at) {
    const std::optional<uint32_t> size = instruction_size_at(code, at);
    if (!size) {
        reject(at, code[at] >= opcode_count ? "invalid opcode" : "operand runs past the end of the code");
    }
    return *size;
}

// Names in the compiler's form start with a character; a rewritten name carries an id that nothing vouches for.
void require_name_text(std::span<const uint8_t> code, uint32_t at) {
    if (code[at] == 0) reject(at, "name operand is not in its written form");
}

Declarations read_declarations(std::span<const uint8_t> code) {
    Declarations found;
    uint32_t at = 0;
    bool in_class = false;
    for (;;) {
        if (at >= code.size()) reject(at, "declaration section does not end");
        const uint32_t size = instruction_size(code, at);
        const auto op = static_cast<Opcode>(code[at]);
        switch (op) {
            case Opcode::return_:
                if (in_class) reject(at, "class does not end");
                found.end = at + 1;
                return found;
            case Opcode::import:
                if (in_class) reject(at, "import inside a class");
                require_name_text(code, at + 1);
                ++found.globals;
                break;
            case Opcode::object:
                require_name_text(code, at + 1);
                ++(in_class ? found.class_members.back() : found.globals);
                break;
            case Opcode::function:
                require_name_text(code, at + 5);
                found.bodies.push_back(
                    BodyEntry{load_u32(code.data() + at + 1),
                              in_class ? static_cast<int32_t>(found.class_members.size() - 1) : no_class});
                ++(in_class ? found.class_members.back() : found.globals);
                break;
            case Opcode::class_:
                if (in_class) reject(at, "class inside a class");
                require_name_text(code, at + 1);
                found.class_members.push_back(0);
                in_class = true;
                ++found.globals;
                break;
            case Opcode::end_class:
                if (!in_class) reject(at, "end of a class that did not begin");
                in_class = false;
                break;
            default: reject(at, "not a declaration record");
        }
        at += size;
    }
}

// What a body asks of the class whose method it is. One walk gathers it, so every record that names the body is
// checked against it without walking the body again.
struct ClassNeeds {
    // The first instruction, in walk order, that needs an object, with its problem outside a method.
    std::optional<Rejection> outside_method;
    // Member uses whose position is above that of every earlier one in walk order: the first of them that a
    // class's member count does not cover is the first use that it does not cover.
    struct MemberUse {
        uint32_t offset;
        uint8_t position;
    };
    std::vector<MemberUse> rising_members;
};

void require_class_fits(const ClassNeeds& needs, int32_t cls, const Declarations& declarations) {
    if (cls == no_class) {
        if (needs.outside_method) throw *needs.outside_method;
        return;
    }
    const uint32_t members = declarations.class_members[static_cast<size_t>(cls)];
    if (needs.rising_members.empty() || needs.rising_members.back().position < members) return;
    for (const ClassNeeds::MemberUse& use : needs.rising_members) {
        if (use.position >= members) reject(use.offset, "member position out of range");
    }
}

// The operand stack at an instruction start. Both counts stay within the interpreter's stack capacity, so the
// state of a code byte takes four bytes.
constexpr uint16_t unreached = UINT16_MAX;
static_assert(interpreter_stack_capacity < unreached);

struct FlowState {
    uint16_t depth = unreached;
    // Arguments moved to the local stack for a call not yet made.
    uint16_t pending_arguments = 0;
};

// The instructions that can run after one: a branch target and the next instruction, each when there is one.
struct Successors {
    std::optional<uint32_t> branch;
    std::optional<uint32_t> next;
};

Successors successors_of(std::span<const uint8_t> code, uint32_t at, uint32_t size) {
    const auto op = static_cast<Opcode>(code[at]);
    Successors found;
    if (op == Opcode::bra || op == Opcode::brif || op == Opcode::brifn) found.branch = load_u32(code.data() + at + 1);
    if (op != Opcode::return_ && op != Opcode::bra) found.next = at + size;
    return found;
}

constexpr uint32_t local_counts = 256;

// Walks each body once for its stack and once for its locals, so the check's cost keeps in proportion to the
// code however many records name a body or branches reach an instruction.
class BodyChecker {
public:
    BodyChecker(std::span<const uint8_t> code, const Declarations& declarations, const std::vector<bool>& starts,
                uint64_t& visits)
        : code_(code), declarations_(declarations), starts_(starts), visits_(visits) {}

    // Checks the body between the offsets; what depends on the class it belongs to is left to the records.
    ClassNeeds check(uint32_t begin, uint32_t end) {
        begin_ = begin;
        end_ = end;
        needs_ = ClassNeeds{};
        states_.assign(end - begin, FlowState{});
        resizes_.clear();
        join(begin, FlowState{0, 0}, begin, "body");
        while (!work_.empty()) {
            const uint32_t at = work_.back();
            work_.pop_back();
            step(at);
        }
        check_locals();
        return std::move(needs_);
    }

private:
    void step(uint32_t at) {
        ++visits_;
        FlowState state = states_[at - begin_];
        const auto op = static_cast<Opcode>(code_[at]);
        const uint32_t size = instruction_size(code_, at);
        const OpcodeInfo& info = opcode_info(op);
        if (state.depth < info.stack_needs) reject(at, "operand stack underflow");
        const int32_t depth = int32_t{state.depth} + info.stack_change;
        if (depth > static_cast<int32_t>(interpreter_stack_capacity)) reject(at, "operand stack too deep");
        state.depth = static_cast<uint16_t>(depth);
        const uint8_t* operand = code_.data() + at + 1;
        switch (op) {
            case Opcode::push_global:
            case Opcode::ref_global:
                if (load_u16(operand) >= declarations_.globals) reject(at, "global index out of range");
                break;
            case Opcode::push_this:
                if (!needs_.outside_method) needs_.outside_method = Rejection{at, "object used outside a method"};
                break;
            case Opcode::push_member:
            case Opcode::ref_member:
                if (!needs_.outside_method) needs_.outside_method = Rejection{at, "member used outside a method"};
                if (needs_.rising_members.empty() || *operand > needs_.rising_members.back().position) {
                    needs_.rising_members.push_back(ClassNeeds::MemberUse{at, *operand});
                }
                break;
            case Opcode::resize:
                if (state.pending_arguments != 0) reject(at, "locals resized while call arguments wait");
                resizes_.push_back(at);
                break;
            case Opcode::param:
                if (state.pending_arguments >= interpreter_stack_capacity) reject(at, "too many call arguments");
                ++state.pending_arguments;
                break;
            case Opcode::call:
                if (*operand > state.pending_arguments) reject(at, "call without its arguments");
                state.pending_arguments -= *operand;
                break;
            default: break;
        }
        const Successors after = successors_of(code_, at, size);
        if (after.branch) join(*after.branch, state, at, "branch target");
        if (after.next) join(*after.next, state, at, "next instruction");
    }

    // A path reaching an instruction: the first sets its stack, every other must bring the same.
    void join(uint32_t target, const FlowState& state, uint32_t from, const char* what) {
        if (target < begin_ || target >= end_) reject(from, std::string(what) + " outside its body");
        if (!starts_[target]) reject(from, std::string(what) + " inside an instruction");
        FlowState& known = states_[target - begin_];
        if (known.depth == unreached) {
            known = state;
            work_.push_back(target);
            return;
        }
        if (known.depth != state.depth || known.pending_arguments != state.pending_arguments) {
            reject(target, "paths join with different stacks");
        }
    }

    // The locals a body surely has at an instruction are the fewest that any path to it leaves: none at the body's
    // start, and a resize's count after it. Spreading the counts in rising order from where they start settles
    // each instruction once, by the first (so the fewest) count that reaches it.
    void check_locals() {
        // The lists are empty here: every walk drains them, and a rejection ends the check.
        waiting_[0].push_back(begin_);
        uint32_t highest = 0;
        for (const uint32_t at : resizes_) {
            const Successors after = successors_of(code_, at, instruction_size(code_, at));
            waiting_[code_[at + 1]].push_back(*after.next);
            highest = std::max<uint32_t>(highest, code_[at + 1]);
        }
        settled_.assign(end_ - begin_, false);
        for (uint32_t count = 0; count <= highest; ++count) {
            std::vector<uint32_t>& waiting = waiting_[count];
            while (!waiting.empty()) {
                const uint32_t at = waiting.back();
                waiting.pop_back();
                if (settled_[at - begin_]) continue;
                settled_[at - begin_] = true;
                ++visits_;
                const auto op = static_cast<Opcode>(code_[at]);
                if ((op == Opcode::push_local || op == Opcode::ref_local) && code_[at + 1] >= count) {
                    reject(at, "local slot out of range");
                }
                // What follows a resize starts from its own count.
                if (op == Opcode::resize) continue;
                const Successors after = successors_of(code_, at, instruction_size(code_, at));
                for (const std::optional<uint32_t>& to : {after.branch, after.next}) {
                    if (to && !settled_[*to - begin_]) waiting.push_back(*to);
                }
            }
        }
    }

    std::span<const uint8_t> code_;
    const Declarations& declarations_;
    const std::vector<bool>& starts_;
    uint64_t& visits_;
    uint32_t begin_ = 0;
    uint32_t end_ = 0;
    ClassNeeds needs_;
    std::vector<FlowState> states_;
    std::vector<uint32_t> work_;
    std::vector<uint32_t> resizes_;
    std::vector<bool> settled_;
    std::array<std::vector<uint32_t>, local_counts> waiting_;
};

void check_code(std::span<const uint8_t> code, std::span<const int32_t> lines, uint64_t& visits) {
    if (code.size() >= UINT32_MAX) reject(0, "code too large");
    if (!lines.empty()) {
        if (lines.size() != code.size()) reject(0, "line table does not cover the code");
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] < -1) reject(static_cast<uint32_t>(i), "line out of range");
        }
    }
    Declarations declarations = read_declarations(code);
    const auto size = static_cast<uint32_t>(code.size());

    std::vector<bool> starts(code.size(), false);
    for (uint32_t at = declarations.end; at < size;) {
        const uint32_t op = code[at];
        if (op >= static_cast<uint32_t>(Opcode::import) && op <= static_cast<uint32_t>(Opcode::end_class)) {
            reject(at, "declaration record inside a body");
        }
        const uint32_t size = instruction_size(code, at);
        if (op == static_cast<uint32_t>(Opcode::member)) require_name_text(code, at + 1);
        starts[at] = true;
        at += size;
    }

    for (const BodyEntry& body : declarations.bodies) {
        if (body.offset < declarations.end || body.offset >= size || !starts[body.offset]) {
            reject(body.offset < size ? body.offset : 0, "body offset is no instruction start of a body");
        }
    }
    // A body ends where the next one starts. The compiler names each body once; records that share one are
    // checked against a single walk of it.
    std::vector<BodyEntry>& bodies = declarations.bodies;
    std::stable_sort(bodies.begin(), bodies.end(),
                     [](const BodyEntry& a, const BodyEntry& b) { return a.offset < b.offset; });
    BodyChecker checker(code, declarations, starts, visits);
    for (size_t first = 0; first < bodies.size();) {
        size_t last = first;
        while (last < bodies.size() && bodies[last].offset == bodies[first].offset) ++last;
        const ClassNeeds needs = checker.check(bodies[first].offset, last < bodies.size() ? bodies[last].offset : size);
        for (size_t record = first; record < last; ++record)
            require_class_fits(needs, bodies[record].cls, declarations);
        first = last;
    }
}

}  // namespace

BytecodeCheckResult check_bytecode(std::span<const uint8_t> code, std::span<const int32_t> lines) {
    BytecodeCheckResult result;
    try {
        check_code(code, lines, result.instruction_visits);
    } catch (const Rejection& rejection) {
        result.passed = false;
        result.offset = rejection.offset;
        result.problem = rejection.problem;
    }
    return result;
}

BytecodeError::BytecodeError(const std::string& message) : KSBaseError(message) {}

BytecodeError::~BytecodeError() = default;

void require_valid_bytecode(const std::string& program_name, std::span<const uint8_t> code,
                            std::span<const int32_t> lines) {
    const BytecodeCheckResult result = check_bytecode(code, lines);
    if (result.passed) return;
    throw BytecodeError(program_name + ": invalid bytecode at offset " + std::to_string(result.offset) + ": " +
                        result.problem);
}

}  // namespace kst::script
