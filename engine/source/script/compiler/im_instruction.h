#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "script/compiler/scope.h"

// Intermediate instructions: the grammar's actions append them in execution order while parsing; once the
// whole source is read (so every global and member is known), each writes one line of the listing and its
// bytecode. A forward branch leaves its operand to be patched when its target instruction is written.
namespace kst::script {

class CodeBuffer;
class ImInstruction;
class ImBinOp;
class ImUnOp;
class ImCommand;
class ImConstNumber;
class ImConstString;
class ImConstBoolean;
class ImIDRef;
class ImValue;
class ImMember;
class ImCall;
class ImGotoCond;
class ImResizeLocal;

using InstructionList = std::vector<std::unique_ptr<ImInstruction>>;

enum class BinaryOperator : int32_t {
    add,
    sub,
    mul,
    div,
    mod,
    lt,
    le,
    eq,
    ge,
    gt,
    ne
};
enum class Command : int32_t {
    deref,
    pop,
    swap,
    param,
    assign,
    return_,
    push_void,
    push_this,
    cnv_number,
    cnv_string,
    cnv_boolean
};
enum class BranchKind : int32_t {
    bra,
    brif,
    brifn
};

class ImInstruction {
public:
    ImInstruction() = default;
    ImInstruction(const ImInstruction&) = delete;
    ImInstruction& operator=(const ImInstruction&) = delete;
    virtual ~ImInstruction();

    // The instruction itself when it is of the class named, else null (a parameter resize has no test).
    virtual ImBinOp* as_bin_op() noexcept { return nullptr; }
    virtual ImUnOp* as_un_op() noexcept { return nullptr; }
    virtual ImCommand* as_command() noexcept { return nullptr; }
    virtual ImConstNumber* as_const_number() noexcept { return nullptr; }
    virtual ImConstString* as_const_string() noexcept { return nullptr; }
    virtual ImConstBoolean* as_const_boolean() noexcept { return nullptr; }
    virtual ImIDRef* as_id_ref() noexcept { return nullptr; }
    virtual ImValue* as_value() noexcept { return nullptr; }
    virtual ImMember* as_member() noexcept { return nullptr; }
    virtual ImCall* as_call() noexcept { return nullptr; }
    virtual ImGotoCond* as_goto_cond() noexcept { return nullptr; }
    virtual ImResizeLocal* as_resize_local() noexcept { return nullptr; }
    // One line of the listing, ended by a line feed.
    virtual void print_listing(std::ostream& out) const = 0;

    // Records where the instruction starts, patches the branches waiting for it, then writes its code tagged
    // with the line.
    void emit(CodeBuffer& code, InstructionList& instructions, int32_t line);

    // The code position of the first byte once written; -1 before.
    int32_t code_offset() const noexcept { return code_offset_; }
    // A written instruction at the position whose 32-bit operand waits for this instruction's offset.
    void add_fixup(uint32_t position) { fixups_.push_back(position); }

protected:
    virtual void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) = 0;

private:
    std::vector<uint32_t> fixups_;
    int32_t code_offset_ = -1;
};

// Keeps the static types (expression_type codes) of its operands as they were when it was made; the code it
// writes does not depend on them.
class ImBinOp final : public ImInstruction {
public:
    ImBinOp(int32_t left_type, int32_t right_type, BinaryOperator op)
        : left_type_(left_type), right_type_(right_type), op_(op) {}
    ImBinOp* as_bin_op() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;
    int32_t left_type() const noexcept { return left_type_; }
    int32_t right_type() const noexcept { return right_type_; }

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    int32_t left_type_;
    int32_t right_type_;
    BinaryOperator op_;
};

// The one unary operator, negation, with its operand's static type.
class ImUnOp final : public ImInstruction {
public:
    explicit ImUnOp(int32_t operand_type) : operand_type_(operand_type) {}
    ImUnOp* as_un_op() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;
    int32_t operand_type() const noexcept { return operand_type_; }

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    int32_t operand_type_;
};

class ImCommand final : public ImInstruction {
public:
    explicit ImCommand(Command command) : command_(command) {}
    ImCommand* as_command() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    Command command_;
};

class ImConstNumber final : public ImInstruction {
public:
    explicit ImConstNumber(float value) : value_(value) {}
    ImConstNumber* as_const_number() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    float value_;
};

class ImConstString final : public ImInstruction {
public:
    explicit ImConstString(std::string value) : value_(std::move(value)) {}
    ImConstString* as_const_string() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    std::string value_;
};

class ImConstBoolean final : public ImInstruction {
public:
    explicit ImConstBoolean(bool value) : value_(value) {}
    ImConstBoolean* as_const_boolean() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    bool value_;
};

// A named variable, function or class; resolved when written (a local only when it was one where it was used).
class ImName : public ImInstruction {
public:
    ImName(std::string name, const Scope& scope);
    const std::string& name() const noexcept { return name_; }

protected:
    NameResolution resolve() const { return resolve_name(scope_, name_, local_depth_); }
    // Throws ParserError "Id not found".
    [[noreturn]] void not_found() const;
    void print_resolution(std::ostream& out, const char* reference_mark) const;

private:
    std::string name_;
    const Scope& scope_;
    int32_t local_depth_;
};

// A reference to store through: to a variable, or the value itself for a method, function, class or import.
class ImIDRef final : public ImName {
public:
    using ImName::ImName;
    ImIDRef* as_id_ref() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
};

class ImValue final : public ImName {
public:
    using ImName::ImName;
    ImValue* as_value() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
};

class ImMember final : public ImInstruction {
public:
    explicit ImMember(std::string name) : name_(std::move(name)) {}
    ImMember* as_member() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    std::string name_;
};

class ImCall final : public ImInstruction {
public:
    explicit ImCall(int32_t argument_count) : argument_count_(argument_count) {}
    ImCall* as_call() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    int32_t argument_count_;
};

// A branch to another instruction by index; -1 while unresolved, and then it writes no code.
class ImGotoCond final : public ImInstruction {
public:
    ImGotoCond(int32_t target, BranchKind kind) : target_(target), kind_(kind) {}
    ImGotoCond* as_goto_cond() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;
    void set_target(int32_t target) noexcept { target_ = target; }

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    int32_t target_;
    BranchKind kind_;
};

// Sets the local count at the start or end of a block, when the scope holds more locals than its parent.
class ImResizeLocal final : public ImInstruction {
public:
    explicit ImResizeLocal(const Scope& scope) : scope_(scope) {}
    ImResizeLocal* as_resize_local() noexcept override { return this; }
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    const Scope& scope_;
};

// A function's first instruction: the local count becomes its parameter count.
class ImResizeParameters final : public ImInstruction {
public:
    explicit ImResizeParameters(const FunctionRecord& function) : function_(function) {}
    void print_listing(std::ostream& out) const override;

private:
    void emit_own(CodeBuffer& code, InstructionList& instructions, int32_t line) override;
    const FunctionRecord& function_;
};

}  // namespace kst::script
