/*
 * Turns intermediate instructions into a text listing through print_listing and into bytecode
 * through emit. Small tables indexed by enum value supply the text and opcode for operators,
 * commands and branches, while names are looked up in their scope at the moment of output. emit
 * notes where the instruction begins, settles the branches waiting for it and hands over to the
 * class's emit_own. A branch takes its target's offset if that is already set and otherwise leaves
 * a fixup with the target, so both must be emitted into the same buffer. Unresolved names and
 * out-of-range targets throw during emission.
 */
#include "script/compiler/im_instruction.h"

#include <array>
#include <locale>
#include <sstream>

#include "script/compiler/code_buffer.h"
#include "script/compiler/compiler_errors.h"

namespace kst::script {

namespace {

struct Spelling {
    const char* listing;
    Opcode opcode;
};

// Rows are found by position, so they must keep the order of BinaryOperator: lt has value 5 and
// picks the sixth row. A new enumerator needs its row at the same place.
constexpr std::array<Spelling, 11> binary_operators = {{
    {"\tadd", Opcode::add},
    {"\tsub", Opcode::sub},
    {"\tmul", Opcode::mul},
    {"\tdiv", Opcode::div},
    {"\tmod", Opcode::mod},
    {"\tlt", Opcode::lt},
    {"\tle", Opcode::le},
    {"\teq", Opcode::eq},
    {"\tge", Opcode::ge},
    {"\tgt", Opcode::gt},
    {"\tne", Opcode::ne},
}};

// Swap writes no code; its opcode is never used.
constexpr std::array<Spelling, 11> commands = {{
    {"\tderef", Opcode::deref},
    {"\tpop", Opcode::pop},
    {"\tswap", Opcode::return_},
    {"\tparam", Opcode::param},
    {"\tassign", Opcode::assign},
    {"\treturn", Opcode::return_},
    {"\tpush\tvoid", Opcode::push_void},
    {"\tpush\tthis", Opcode::push_this},
    {"\tcnv_number", Opcode::cnv_number},
    {"\tcnv_string", Opcode::cnv_string},
    {"\tcnv_boolean", Opcode::cnv_boolean},
}};

// These spellings end in a tab because the target index is printed straight after them.
constexpr std::array<Spelling, 3> branches = {{
    {"\tbra\t", Opcode::bra},
    {"\tbrif\t", Opcode::brif},
    {"\tbrifn\t", Opcode::brifn},
}};

// Makes a scoped enum usable as a table index. The tables are read without a range check, so the
// value must be a declared enumerator.
template <typename Enum>
size_t at(Enum value) {
    return static_cast<size_t>(value);
}

}  // namespace

ImInstruction::~ImInstruction() = default;

void ImInstruction::emit(CodeBuffer& code, InstructionList& instructions, int32_t line) {
    // Set before emit_own, so a branch that targets itself already finds its offset. It is set
    // even when no code follows: a branch to a swap lands on whatever is written next.
    code_offset_ = static_cast<int32_t>(code.size());
    for (const uint32_t position : fixups_) code.patch(position, code.size());
    // Dropped once patched, so a position is not patched a second time.
    fixups_.clear();
    emit_own(code, instructions, line);
}

void ImBinOp::print_listing(std::ostream& out) const { out << binary_operators[at(op_)].listing << '\n'; }

void ImBinOp::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    code.emit(binary_operators[at(op_)].opcode, line);
}

void ImUnOp::print_listing(std::ostream& out) const { out << "\tnegate\n"; }

void ImUnOp::emit_own(CodeBuffer& code, InstructionList&, int32_t line) { code.emit(Opcode::negate, line); }

void ImCommand::print_listing(std::ostream& out) const { out << commands[at(command_)].listing << '\n'; }

void ImCommand::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    if (command_ != Command::swap) code.emit(commands[at(command_)].opcode, line);
}

void ImConstNumber::print_listing(std::ostream& out) const {
    std::ostringstream number;
    // The classic locale keeps the decimal point a point and leaves out digit grouping, whatever
    // the global locale is. The stream's default six significant digits apply to the listing only:
    // 1234567 prints as 1.23457e+06, while the bytecode receives the stored float.
    number.imbue(std::locale::classic());
    number << value_;
    out << "\tpush\t" << number.str() << '\n';
}

void ImConstNumber::emit_own(CodeBuffer& code, InstructionList&, int32_t line) { code.emit_number(value_, line); }

void ImConstString::print_listing(std::ostream& out) const { out << "\tpush\t\"" << value_ << "\"\n"; }

void ImConstString::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    code.emit_name(Opcode::push_string, value_, line);
}

void ImConstBoolean::print_listing(std::ostream& out) const {
    out << "\tpush\t" << (value_ ? "true" : "false") << '\n';
}

void ImConstBoolean::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    code.emit(value_ ? Opcode::push_true : Opcode::push_false, line);
}

// The depth is taken from name_, not from the parameter, which has been moved from by then. This
// relies on name_ being declared before local_depth_. The scope is kept by reference and must
// outlive the instruction.
ImName::ImName(std::string name, const Scope& scope)
    : name_(std::move(name)), scope_(scope), local_depth_(scope.local_depth(name_)) {}

void ImName::not_found() const { throw ParserError("Id not found \"" + name_ + "\""); }

// Ends the listing line with a comment telling where the name was found. A missing name becomes
// error text here instead of an exception, so the listing can continue past it.
void ImName::print_resolution(std::ostream& out, const char* reference_mark) const {
    const NameResolution found = resolve();
    switch (found.where) {
        case NameResolution::Where::local: out << "\t;" << reference_mark << "local[" << found.index << "]"; break;
        case NameResolution::Where::member: out << "\t;" << reference_mark << "class[" << found.index << "]"; break;
        case NameResolution::Where::global: out << "\t;" << reference_mark << "global[" << found.index << "]"; break;
        case NameResolution::Where::none: out << "\t;error: " << name() << " not found"; break;
    }
    out << '\n';
}

void ImIDRef::print_listing(std::ostream& out) const {
    out << "\tpush\t&" << name();
    print_resolution(out, "&");
}

void ImIDRef::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    const NameResolution found = resolve();
    switch (found.where) {
        case NameResolution::Where::local: code.emit_index(Opcode::ref_local, found.index, line); break;
        case NameResolution::Where::member:
            // Only a variable has a slot to refer to; anything else found here is pushed as a
            // value.
            code.emit_index(found.is_variable() ? Opcode::ref_member : Opcode::push_member, found.index, line);
            break;
        case NameResolution::Where::global:
            code.emit_index(found.is_variable() ? Opcode::ref_global : Opcode::push_global, found.index, line);
            break;
        case NameResolution::Where::none: not_found();
    }
}

void ImValue::print_listing(std::ostream& out) const {
    out << "\tpush\t" << name();
    print_resolution(out, "");
}

void ImValue::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    const NameResolution found = resolve();
    switch (found.where) {
        case NameResolution::Where::local: code.emit_index(Opcode::push_local, found.index, line); break;
        case NameResolution::Where::member: code.emit_index(Opcode::push_member, found.index, line); break;
        case NameResolution::Where::global: code.emit_index(Opcode::push_global, found.index, line); break;
        case NameResolution::Where::none: not_found();
    }
}

void ImMember::print_listing(std::ostream& out) const { out << "\tmember\t\"" << name_ << "\"\n"; }

void ImMember::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    // These three names become conversions and are never looked up as members, although the
    // listing still shows them as member lines.
    if (name_ == "number") {
        code.emit(Opcode::cnv_number, line);
    } else if (name_ == "string") {
        code.emit(Opcode::cnv_string, line);
    } else if (name_ == "boolean") {
        code.emit(Opcode::cnv_boolean, line);
    } else {
        code.emit_name(Opcode::member, name_, line);
    }
}

void ImCall::print_listing(std::ostream& out) const { out << "\tcall\t" << argument_count_ << '\n'; }

void ImCall::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    code.emit_index(Opcode::call, argument_count_, line);
}

void ImGotoCond::print_listing(std::ostream& out) const { out << branches[at(kind_)].listing << target_ << '\n'; }

void ImGotoCond::emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) {
    // A negative target must be caught before the cast below, which would turn it into a huge
    // index.
    if (target_ < 0) return;
    if (static_cast<size_t>(target_) >= instructions.size()) throw GeneratorError("Internal error: branch target");
    ImInstruction& target = *instructions[static_cast<size_t>(target_)];
    // The fixup records where the jump instruction starts, so it has to be taken before emit_jump
    // makes the buffer grow. Until the patch, the operand holds -1 cast to unsigned, 0xFFFFFFFF.
    if (target.code_offset() < 0) target.add_fixup(code.size());
    code.emit_jump(branches[at(kind_)].opcode, static_cast<uint32_t>(target.code_offset()), line);
}

void ImResizeLocal::print_listing(std::ostream& out) const {
    out << "\tresize_local\t" << scope_.local_count() << '\n';
}

void ImResizeLocal::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    const int32_t count = scope_.local_count();
    const Scope* parent = scope_.parent();
    // A parent that holds no locals counts as zero, so the block's own locals are compared with
    // nothing.
    const int32_t parent_count = parent != nullptr && parent->holds_locals() ? parent->local_count() : 0;
    // The operand is the whole count, not the increase: 5 locals under a parent with 3 write a
    // resize to 5, and 3 under 3 write nothing. The listing line appears in both cases.
    if (count > parent_count) code.emit_index(Opcode::resize, count, line);
}

void ImResizeParameters::print_listing(std::ostream& out) const {
    out << "\tresize_parameters\t" << function_.parameters.size() << '\n';
}

void ImResizeParameters::emit_own(CodeBuffer& code, InstructionList&, int32_t line) {
    // Written even for a function without parameters, as a resize to 0.
    code.emit_index(Opcode::resize, static_cast<int32_t>(function_.parameters.size()), line);
}

}  // namespace kst::script
