#include "script/bytecode/bytecode_check.h"

#include <algorithm>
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

struct FlowState {
    bool reached = false;
    uint32_t depth = 0;
    // Arguments moved to the local stack for a call not yet made.
    uint32_t pending_arguments = 0;
    // Locals the body surely has (those a resize made).
    uint32_t locals = 0;
};

class BodyChecker {
public:
    BodyChecker(std::span<const uint8_t> code, const Declarations& declarations, const std::vector<bool>& starts)
        : code_(code), declarations_(declarations), starts_(starts) {}

    void check(const BodyEntry& body, uint32_t end) {
        begin_ = body.offset;
        end_ = end;
        cls_ = body.cls;
        states_.assign(end - body.offset, FlowState{});
        work_.clear();
        join(body.offset, FlowState{true, 0, 0, 0}, body.offset, "body");
        while (!work_.empty()) {
            const uint32_t at = work_.back();
            work_.pop_back();
            step(at);
        }
    }

private:
    void step(uint32_t at) {
        FlowState state = states_[at - begin_];
        const auto op = static_cast<Opcode>(code_[at]);
        const uint32_t next = at + instruction_size(code_, at);
        const OpcodeInfo& info = opcode_info(op);
        if (state.depth < info.stack_needs) reject(at, "operand stack underflow");
        state.depth = static_cast<uint32_t>(static_cast<int32_t>(state.depth) + info.stack_change);
        if (state.depth > interpreter_stack_capacity) reject(at, "operand stack too deep");
        const uint8_t* operand = code_.data() + at + 1;
        switch (op) {
            case Opcode::push_global:
            case Opcode::ref_global:
                if (load_u16(operand) >= declarations_.globals) reject(at, "global index out of range");
                break;
            case Opcode::push_this:
                if (cls_ == no_class) reject(at, "object used outside a method");
                break;
            case Opcode::push_member:
            case Opcode::ref_member:
                if (cls_ == no_class) reject(at, "member used outside a method");
                if (*operand >= declarations_.class_members[static_cast<size_t>(cls_)]) {
                    reject(at, "member position out of range");
                }
                break;
            case Opcode::push_local:
            case Opcode::ref_local:
                if (*operand >= state.locals) reject(at, "local slot out of range");
                break;
            case Opcode::resize:
                if (state.pending_arguments != 0) reject(at, "locals resized while call arguments wait");
                state.locals = *operand;
                break;
            case Opcode::param:
                if (++state.pending_arguments > interpreter_stack_capacity) reject(at, "too many call arguments");
                break;
            case Opcode::call:
                if (*operand > state.pending_arguments) reject(at, "call without its arguments");
                state.pending_arguments -= *operand;
                break;
            default: break;
        }
        switch (op) {
            case Opcode::return_: return;
            case Opcode::bra: join(load_u32(operand), state, at, "branch target"); return;
            case Opcode::brif:
            case Opcode::brifn: join(load_u32(operand), state, at, "branch target"); break;
            default: break;
        }
        join(next, state, at, "next instruction");
    }

    void join(uint32_t target, const FlowState& state, uint32_t from, const char* what) {
        if (target < begin_ || target >= end_) reject(from, std::string(what) + " outside its body");
        if (!starts_[target]) reject(from, std::string(what) + " inside an instruction");
        FlowState& known = states_[target - begin_];
        if (!known.reached) {
            known = state;
            work_.push_back(target);
            return;
        }
        if (known.depth != state.depth || known.pending_arguments != state.pending_arguments) {
            reject(target, "paths join with different stacks");
        }
        if (state.locals < known.locals) {
            known.locals = state.locals;
            work_.push_back(target);
        }
    }

    std::span<const uint8_t> code_;
    const Declarations& declarations_;
    const std::vector<bool>& starts_;
    uint32_t begin_ = 0;
    uint32_t end_ = 0;
    int32_t cls_ = no_class;
    std::vector<FlowState> states_;
    std::vector<uint32_t> work_;
};

void check_code(std::span<const uint8_t> code, std::span<const int32_t> lines) {
    if (code.size() >= UINT32_MAX) reject(0, "code too large");
    if (!lines.empty()) {
        if (lines.size() != code.size()) reject(0, "line table does not cover the code");
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] < -1) reject(static_cast<uint32_t>(i), "line out of range");
        }
    }
    const Declarations declarations = read_declarations(code);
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

    std::vector<uint32_t> offsets;
    for (const BodyEntry& body : declarations.bodies) {
        if (body.offset < declarations.end || body.offset >= size || !starts[body.offset]) {
            reject(body.offset < size ? body.offset : 0, "body offset is no instruction start of a body");
        }
        offsets.push_back(body.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    BodyChecker checker(code, declarations, starts);
    for (const BodyEntry& body : declarations.bodies) {
        const auto later = std::upper_bound(offsets.begin(), offsets.end(), body.offset);
        checker.check(body, later == offsets.end() ? size : *later);
    }
}

}  // namespace

BytecodeCheckResult check_bytecode(std::span<const uint8_t> code, std::span<const int32_t> lines) {
    try {
        check_code(code, lines);
    } catch (const Rejection& rejection) {
        return BytecodeCheckResult{false, rejection.offset, rejection.problem};
    }
    return BytecodeCheckResult{};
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
