// The grammar's actions: declarations into the symbol tables, and intermediate instructions appended in
// execution order. Forward jumps are tied up through labels (sets of branch instructions waiting for the same
// target). An "and", "or" or "not" expression is a condition: a pair of labels, the branches taken when it is
// true and when it is false; it becomes a value on the stack only where a value is needed.

#include "script/compiler/parser.h"

namespace kst::script {

namespace type = expression_type;

void Parser::declare_import(const std::string& full_name, int32_t line) {
    if (!declare(declaration_kind::import, full_name)) error_at(line, "Identifier already imported");
}

void Parser::declare_function(const std::string& name, int32_t line) {
    // Nothing has been appended yet, so the resize of the parameters below becomes the function's
    // first instruction. The name is declared before push_scope and so belongs to the scope around
    // the function. A duplicate name is reported last, when the record and the scope are already
    // in place.
    functions_.push_back(std::make_unique<FunctionRecord>());
    FunctionRecord& function = *functions_.back();
    function.first_instruction = instruction_count();
    function.name = name;
    const bool declared = declare(declaration_kind::function, name);
    push_scope(Scope::function);
    // The code up to the body's first statement (the resizes that can overflow the local stack) takes the
    // header's line, not one of the code before it, so that every error names a line of its own function.
    set_current_line(line);
    append<ImResizeParameters>(function);
    if (!declared) error_at(line, "Identifier " + name + " already declared");
}

void Parser::declare_parameter(const std::string& name, int32_t line) {
    if (!functions_.empty()) functions_.back()->parameters.push_back(name);
    if (!declare(declaration_kind::object, name)) error_at(line, "Can't name two parameters the same");
}

void Parser::open_parameters() { append<ImResizeLocal>(*scope_); }

void Parser::declare_class(const std::string& name, int32_t class_line) {
    classes_.push_back(std::make_unique<ClassRecord>());
    ClassRecord& record = *classes_.back();
    record.first_instruction = instruction_count();
    record.name = name;
    const bool declared = declare(declaration_kind::class_, name);
    push_scope(Scope::class_body);
    record.scope = scope_;
    in_class_ = true;
    if (!declared) error_at(class_line, "Identifier " + name + " already declared (class)");
}

void Parser::end_class() {
    in_class_ = false;
    pop_scope();
}

void Parser::declare_object(const std::string& name, int32_t line) {
    if (!declare(declaration_kind::object, name)) error_at(line, "Can't name two objects the same \"" + name + "\"");
}

// Closes the function with one shared exit. If push_void lands at 20, the body's returns are sent
// to 21, the return_ instruction, with their own value expected on the stack. With body.type 0
// there are no returns to tie up.
void Parser::end_function(const SemanticValue& body) {
    append<ImCommand>(Command::push_void);
    // Every "return" jumps to the final return, past the void of a function that falls off its end.
    if (body.type != 0) resolve_label(instruction_count(), body.a);
    append<ImCommand>(Command::return_);
    pop_scope();
}

void Parser::open_block() {
    push_scope(Scope::block);
    append<ImResizeLocal>(*scope_);
}

void Parser::close_block() {
    // The scope is popped first so that the resize is made for the enclosing scope and drops the
    // room open_block made.
    pop_scope();
    append<ImResizeLocal>(*scope_);
}

void Parser::end_initialised_object(int32_t line) {
    if (scope_->kind() == Scope::global) error_at(line, "Global objects cannot have initializers.");
    if (scope_->kind() == Scope::class_body) error_at(line, "Class objects cannot have initializers.");
    append<ImCommand>(Command::assign);
}

// The jump back is appended before test.b is resolved, so that the exit lands behind it. With the
// head at 10, the body at 14 to 17 and the jump at 18, a true test goes to 14 and a false one to
// 19.
void Parser::end_while(int32_t loop_head, const SemanticValue& test, int32_t body_start) {
    append<ImGotoCond>(loop_head, BranchKind::bra);
    resolve_label(body_start, test.a);
    resolve_label(instruction_count(), test.b);
}

void Parser::declare_unique_for_name(const std::string& name, int32_t line) {
    if (!declare(declaration_kind::object, name)) {
        error_at(line, "Variable name in for must be unique: \"" + name + "\"");
    }
}

void Parser::begin_for(const std::string& variable, int32_t line) {
    push_scope(Scope::block);
    declare_unique_for_name(variable, line);
    declare(declaration_kind::object, variable + "::list");
    declare(declaration_kind::object, variable + "::iter");
    append<ImResizeLocal>(*scope_);
    // This reference waits on the stack while the collection expression is translated; the first
    // assign in for_loop_head stores the collection through it.
    reference(variable + "::list");
}

void Parser::begin_for_key_value(const std::string& key, const std::string& value, int32_t line) {
    push_scope(Scope::block);
    for (const std::string& name : {key, value, key + "::x", key + "::list", key + "::iter"}) {
        declare_unique_for_name(name, line);
    }
    append<ImResizeLocal>(*scope_);
    reference(key + "::list");
}

// The loop head over the collection just computed: base::list takes it, base::iter its iterator; each round
// the element takes iter.next(), and the loop ends when that is void. Returns the head's first instruction in a
// and the exit branch in b.
SemanticValue Parser::for_loop_head(const std::string& base, const std::string& element) {
    const std::string iterator = base + "::iter";
    command(Command::assign, 0);
    reference(iterator);
    value(base + "::list");
    member("iterator");
    call(0);
    command(Command::assign, 0);
    SemanticValue head = status(0);
    // The head starts after the iterator has been stored, so the jump back in end_for fetches the
    // next element instead of starting a new iterator.
    head.a = instruction_count();
    reference(element);
    value(iterator);
    member("next");
    call(0);
    command(Command::assign, 0);
    // Read in a statement of its own: as arguments of one call, the element and the void could be
    // appended in either order.
    const SemanticValue current = value(element);
    binary(current, command(Command::push_void, type::void_value), BinaryOperator::eq);
    head.b = instruction_count();
    append<ImGotoCond>(-1, BranchKind::brif);
    return head;
}

SemanticValue Parser::for_head(const std::string& variable) { return for_loop_head(variable, variable); }

SemanticValue Parser::for_key_value_head(const std::string& key, const std::string& value_name) {
    const std::string entry = key + "::x";
    const SemanticValue head = for_loop_head(key, entry);
    // These copies come after the exit branch, so they are skipped when the entry is void and has
    // no key or value to read.
    for (const auto& [variable, part] : {std::pair{key, "key"}, std::pair{value_name, "value"}}) {
        reference(variable);
        value(entry);
        member(part);
        command(Command::deref, type::any);
        command(Command::assign, 0);
    }
    return head;
}

void Parser::end_for(const SemanticValue& head) {
    append<ImGotoCond>(head.a, BranchKind::bra);
    set_branch_target(instruction_count(), head.b);
    pop_scope();
}

void Parser::end_if(const SemanticValue& test, int32_t then_start) {
    resolve_label(then_start, test.a);
    resolve_label(instruction_count(), test.b);
}

// With the then part at 10 to 12, its closing jump at 13 and the else part at 14 to 16, a true
// test goes to 10, a false one to 14, and the jump at 13 goes to 17, past both parts.
void Parser::end_if_else(const SemanticValue& test, int32_t then_start, const SemanticValue& else_jump,
                         int32_t else_start) {
    resolve_label(then_start, test.a);
    resolve_label(else_start, test.b);
    resolve_label(instruction_count(), else_jump.a);
}

void Parser::jump_to_label(int32_t label) {
    // instruction_count() is the index the next instruction will get, so the branch must be noted
    // in the label before it is appended. Its target stays -1 until the label is resolved.
    add_to_label(instruction_count(), label);
    append<ImGotoCond>(-1, BranchKind::bra);
}

SemanticValue Parser::else_jump() {
    SemanticValue jump = status(0);
    jump.a = new_label();
    jump_to_label(jump.a);
    return jump;
}

SemanticValue Parser::return_statement(int32_t type) {
    SemanticValue result = status(type);
    result.a = new_label();
    jump_to_label(result.a);
    return result;
}

// When only one statement returns, its status passes through unchanged. When both do, their labels
// become one, so that end_function can resolve them together. Number with number stays number;
// number with string becomes any.
SemanticValue Parser::combine_status(const SemanticValue& first, const SemanticValue& second) {
    if (first.type == 0) return second;
    if (second.type == 0) return first;
    SemanticValue result = status(first.type == second.type ? first.type : type::any);
    result.a = merge_labels(first.a, second.a);
    return result;
}

// Turns the two branch lists into a boolean on the stack. For at = 20, instruction 20 pushes true,
// 21 jumps to 23 and 22 pushes false; 23 is whatever is appended next. True branches go to 20 and
// false ones to 22, so either path pushes exactly one constant.
SemanticValue Parser::materialise(const SemanticValue& value) {
    if (value.type != type::condition) return value;
    const int32_t at = instruction_count();
    resolve_label(at, value.a);
    resolve_label(at + 2, value.b);
    append<ImConstBoolean>(true);
    append<ImGotoCond>(at + 3, BranchKind::bra);
    append<ImConstBoolean>(false);
    SemanticValue result = value;
    result.type = type::boolean;
    return result;
}

// Tests the value on the stack with two branches whose targets are still open: brifn leaves
// through b when it is false, otherwise the bra behind it leaves through a. Neither path falls
// through, so both labels must be resolved later.
SemanticValue Parser::make_condition(const SemanticValue& value) {
    if (value.type == type::condition) return value;
    SemanticValue result = value;
    result.b = new_label();
    result.a = new_label();
    add_to_label(instruction_count(), result.b);
    append<ImGotoCond>(-1, BranchKind::brifn);
    add_to_label(instruction_count(), result.a);
    append<ImGotoCond>(-1, BranchKind::bra);
    return result;
}

SemanticValue Parser::test_failed() {
    SemanticValue result = status(0);
    result.b = new_label();
    result.a = new_label();
    return result;
}

SemanticValue Parser::or_condition(const SemanticValue& left, int32_t right_start, const SemanticValue& right) {
    // A false left operand leaves the outcome open, so its branches go on to the right operand,
    // and only right.b remains as the way to false. A true left operand skips the right one.
    resolve_label(right_start, left.b);
    SemanticValue result = status(type::condition);
    result.a = merge_labels(left.a, right.a);
    result.b = right.b;
    return result;
}

SemanticValue Parser::and_condition(const SemanticValue& left, int32_t right_start, const SemanticValue& right) {
    resolve_label(right_start, left.a);
    SemanticValue result = status(type::condition);
    result.b = merge_labels(left.b, right.b);
    result.a = right.a;
    return result;
}

SemanticValue Parser::not_condition(const SemanticValue& operand) {
    SemanticValue result = status(type::condition);
    if (operand.type == type::condition) {
        result.a = operand.b;
        result.b = operand.a;
        return result;
    }
    result.b = new_label();
    result.a = new_label();
    add_to_label(instruction_count(), result.b);
    // The reverse of the test in make_condition: a true operand makes the negation false, so the
    // branch on true belongs to b.
    append<ImGotoCond>(-1, BranchKind::brif);
    jump_to_label(result.a);
    return result;
}

SemanticValue Parser::binary(const SemanticValue& left, const SemanticValue& right, BinaryOperator op) {
    // Relies on the order of BinaryOperator: comparisons stand from lt on, arithmetic operators
    // before it.
    const bool comparison = op >= BinaryOperator::lt;
    // A condition compared is a value: the left operand was made one before the right operand was read.
    const SemanticValue right_value = comparison ? materialise(right) : right;
    append<ImBinOp>(left.type, right_value.type, op);
    return status(comparison ? type::boolean : type::any);
}

SemanticValue Parser::negate(const SemanticValue& operand) {
    append<ImUnOp>(operand.type);
    return operand;
}

SemanticValue Parser::command(Command command, int32_t type) {
    append<ImCommand>(command);
    return status(type);
}

SemanticValue Parser::number(float value) {
    append<ImConstNumber>(value);
    return status(type::number);
}

SemanticValue Parser::string(const std::string& text) {
    append<ImConstString>(text);
    return status(type::string);
}

SemanticValue Parser::boolean(bool value) {
    append<ImConstBoolean>(value);
    return status(type::boolean);
}

SemanticValue Parser::value(const std::string& name) {
    append<ImValue>(name, *scope_);
    return status(type::any);
}

void Parser::reference(const std::string& name) { append<ImIDRef>(name, *scope_); }

SemanticValue Parser::push_this(int32_t line) {
    if (!in_class_) {
        // No instruction is appended here, but a value of type any is still returned for the
        // surrounding expression to use.
        error_at(line, "\"this\" can only be used from within a class");
        return status(type::any);
    }
    set_current_line(line);
    append<ImCommand>(Command::push_this);
    return status(type::any);
}

SemanticValue Parser::member(const std::string& name) {
    append<ImMember>(name);
    return status(type::any);
}

SemanticValue Parser::call(int32_t argument_count) {
    append<ImCall>(argument_count);
    return status(type::any);
}

}  // namespace kst::script
