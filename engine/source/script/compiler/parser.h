#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/compiler/im_instruction.h"
#include "script/compiler/scope.h"
#include "script/compiler/semantic_value.h"

// One compilation: tokens from a scanner are checked against the script grammar by a table-driven LALR(1)
// parser, whose actions keep the symbol tables and append intermediate instructions; generate_program then
// writes the bytecode. Errors are collected as text (one message a line); no exception leaves parse or
// generate_program other than running out of memory.
namespace kst::script {

class CodeBuffer;
class Scanner;

class Parser {
public:
    // Deepest nesting the parser's stacks hold; deeper sources fail with "parser stack overflow".
    static constexpr int stack_depth = 10000;

    explicit Parser(Scanner& scanner);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser();

    // Accepts the source when it matches the grammar and no error was recorded.
    bool parse();
    // Writes the declaration section and the code of every instruction; false after recording an error.
    bool generate_program(CodeBuffer& code);

    const std::string& errors() const noexcept { return errors_; }
    int32_t error_count() const noexcept { return error_count_; }
    // Position of the token last handed to the grammar, written to whichever of the two is given.
    void position(int32_t* line, int32_t* column) const noexcept;
    // The instructions appended so far, in execution order.
    const InstructionList& instructions() const noexcept { return instructions_; }

    // Every scope (its names in name order, one tab a level) and every instruction's listing line.
    void dump(std::ostream& out) const;

    // ---- Used by the grammar ----

    // The next token's code, with its value and line; a scanner error is recorded and handed on as its own
    // token code.
    int32_t next_token(SemanticValue& value);
    // Records the source name, ":" and the message.
    void error(const std::string& message);
    // Records the source name, the line in brackets, ":" and the message.
    void error_at(int32_t line, const std::string& message);
    // A parser-owned copy of a text, alive as long as the parser.
    const char* keep_text(std::string text);

    // "." + the identifier + the rest of a dotted name, kept by the parser.
    const char* dotted_tail(const std::string& identifier, const std::string& rest);
    void invalid_statement(int32_t line, const std::string& token_text);

    void set_current_line(int32_t line) noexcept { current_line_ = line; }
    int32_t instruction_count() const noexcept { return static_cast<int32_t>(instructions_.size()); }

    // Declarations.
    void declare_import(const std::string& full_name, int32_t line);
    void declare_function(const std::string& name, int32_t line);
    void declare_parameter(const std::string& name, int32_t line);
    // After the parameter list: the function scope's locals are its parameters.
    void open_parameters();
    void declare_class(const std::string& name, int32_t class_line);
    void end_class();
    void declare_object(const std::string& name, int32_t line);
    void end_function(const SemanticValue& body);
    void open_block();
    void close_block();
    // An initialiser; only function bodies may have them.
    void end_initialised_object(int32_t line);

    // Control flow.
    void end_while(int32_t loop_head, const SemanticValue& test, int32_t body_start);
    void begin_for(const std::string& variable, int32_t line);
    void begin_for_key_value(const std::string& key, const std::string& value, int32_t line);
    SemanticValue for_head(const std::string& variable);
    SemanticValue for_key_value_head(const std::string& key, const std::string& value);
    void end_for(const SemanticValue& head);
    void end_if(const SemanticValue& test, int32_t then_start);
    void end_if_else(const SemanticValue& test, int32_t then_start, const SemanticValue& else_jump, int32_t else_start);
    SemanticValue else_jump();
    SemanticValue return_statement(int32_t type);
    SemanticValue combine_status(const SemanticValue& first, const SemanticValue& second);

    // Conditions.
    SemanticValue materialise(const SemanticValue& value);
    SemanticValue make_condition(const SemanticValue& value);
    SemanticValue test_failed();
    SemanticValue or_condition(const SemanticValue& left, int32_t right_start, const SemanticValue& right);
    SemanticValue and_condition(const SemanticValue& left, int32_t right_start, const SemanticValue& right);
    SemanticValue not_condition(const SemanticValue& operand);

    // Expressions.
    // Appends the operator with its operands' types; a comparison's right operand is made a value first.
    SemanticValue binary(const SemanticValue& left, const SemanticValue& right, BinaryOperator op);
    SemanticValue negate(const SemanticValue& operand);
    SemanticValue command(Command command, int32_t type);
    SemanticValue number(float value);
    SemanticValue string(const std::string& text);
    SemanticValue boolean(bool value);
    SemanticValue value(const std::string& name);
    void reference(const std::string& name);
    SemanticValue push_this(int32_t line);
    SemanticValue member(const std::string& name);
    SemanticValue call(int32_t argument_count);

    static SemanticValue status(int32_t type);

private:
    template <typename Instruction, typename... Arguments>
    Instruction& append(Arguments&&... arguments);

    void push_scope(Scope::Kind kind);
    void pop_scope();
    bool declare(int32_t kind, const std::string& name);
    void declare_unique_for_name(const std::string& name, int32_t line);
    SemanticValue for_loop_head(const std::string& base, const std::string& element);

    int32_t new_label();
    void add_to_label(int32_t instruction, int32_t label);
    void resolve_label(int32_t target, int32_t label);
    int32_t merge_labels(int32_t first, int32_t second);
    void set_branch_target(int32_t target, int32_t instruction);
    void free_label(int32_t label);
    void jump_to_label(int32_t label);

    void record(const std::string& text);
    void write_declarations(CodeBuffer& code);
    void write_class(CodeBuffer& code, const ClassRecord& record, size_t& next_function);
    void write_function_record(CodeBuffer& code, const std::string& name, size_t& next_function);

    bool in_class_ = false;
    Scanner& scanner_;
    int32_t column_ = 0;
    int32_t line_ = 0;
    int32_t error_count_ = 0;
    int32_t current_line_ = -1;
    std::string errors_;
    std::string last_error_;
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<Scope>> scopes_;
    Scope* scope_ = nullptr;
    std::vector<std::string> imports_;
    std::vector<std::unique_ptr<FunctionRecord>> functions_;
    std::vector<std::unique_ptr<ClassRecord>> classes_;
    // Each label is the branch instructions waiting for one target; freed labels keep their storage for reuse.
    std::vector<std::vector<int32_t>> labels_;
    std::vector<int32_t> free_labels_;
    int32_t free_label_head_ = -1;
    InstructionList instructions_;
    std::vector<int32_t> instruction_lines_;
};

template <typename Instruction, typename... Arguments>
Instruction& Parser::append(Arguments&&... arguments) {
    auto instruction = std::make_unique<Instruction>(std::forward<Arguments>(arguments)...);
    Instruction& appended = *instruction;
    instructions_.push_back(std::move(instruction));
    instruction_lines_.push_back(current_line_);
    return appended;
}

}  // namespace kst::script
