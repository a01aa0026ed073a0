/*
 * Feeds the grammar with tokens and holds the state its actions share: error text, the current
 * scope and the branches still waiting for a target. parse runs parse_script on this object, and
 * next_token takes a token from the scanner and copies its text into storage the parser owns.
 * Scopes form a chain through their parents, with scope_ as the innermost open one. A label goes
 * from new_label through add_to_label to resolve_label, which sets the branch targets and gives
 * the number back.
 */
#include "script/compiler/parser.h"

#include <ostream>
#include <utility>

#include "script/class_string.h"
#include "script/compiler/compiler_errors.h"
#include "script/compiler/grammar.h"
#include "script/compiler/scanner.h"

namespace kst::script {

Parser::Parser(Scanner& scanner) : scanner_(scanner) {
    scopes_.push_back(std::make_unique<Scope>(Scope::global, nullptr));
    scope_ = scopes_.back().get();
}

Parser::~Parser() = default;

bool Parser::parse() { return parse_script(*this) == 0 && error_count_ == 0; }

void Parser::position(int32_t* line, int32_t* column) const noexcept {
    if (line != nullptr) *line = line_;
    if (column != nullptr) *column = column_;
}

int32_t Parser::next_token(SemanticValue& value) {
    value = status(0);
    try {
        const Token token = scanner_.current_token();
        line_ = token.line;
        column_ = token.column;
        // The token above is a copy, so it survives this call, which replaces the one the scanner
        // holds.
        scanner_.advance();
        value.text = keep_text(token.text);
        if (token.code == token::number_literal) {
            // Locale-independent; the scanner's digits always hold a number.
            value.number = string_text::scan_number(token.text).value_or(0.0f);
        } else if (token.code == token::boolean_literal) {
            value.boolean = token.text == "true";
        }
        return token.code;
    } catch (const ScannerError& scanner_error) {
        error_at(line_, scanner_error.what());
        value.type = token::scanner_error;
        value.text = "";
        return token::scanner_error;
    }
}

void Parser::record(const std::string& text) {
    // Only a repeat of the message directly before is dropped: A, A, B, A records three errors.
    if (text == last_error_) return;
    last_error_ = text;
    if (!errors_.empty()) errors_ += '\n';
    errors_ += text;
    ++error_count_;
}

void Parser::error(const std::string& message) { record(scanner_.source_name() + ":" + message); }

void Parser::error_at(int32_t line, const std::string& message) {
    std::string text = scanner_.source_name();
    text.append("(").append(std::to_string(line)).append("):").append(message);
    record(text);
}

// A deque that grows at its end leaves its elements in place, so pointers handed out earlier stay
// valid. In a vector, growth could move short strings and leave those pointers dangling.
const char* Parser::keep_text(std::string text) { return texts_.emplace_back(std::move(text)).c_str(); }

const char* Parser::dotted_tail(const std::string& identifier, const std::string& rest) {
    std::string text(".");
    text.append(identifier).append(rest);
    return keep_text(std::move(text));
}

void Parser::invalid_statement(int32_t line, const std::string& token_text) {
    std::string message("Non valid statement (token:");
    message.append(token_text).append(")");
    error_at(line, message);
}

SemanticValue Parser::status(int32_t type) { return SemanticValue{type, 0, 0, 0.0f, false, nullptr, nullptr}; }

void Parser::push_scope(Scope::Kind kind) {
    // Each scope is a heap object of its own, so parent pointers survive the growth of scopes_.
    scopes_.push_back(std::make_unique<Scope>(kind, scope_));
    scope_ = scopes_.back().get();
}

void Parser::pop_scope() {
    // The scope being left stays in scopes_, where dump still finds it. At the global scope
    // nothing happens, so scope_ does not become null.
    if (scope_->parent() != nullptr) scope_ = scope_->parent();
}

bool Parser::declare(int32_t kind, const std::string& name) {
    if (kind != declaration_kind::import) return scope_->declare(kind, name);
    imports_.push_back(name);
    const size_t last_dot = name.rfind('.');
    // An import is declared by its last part: "a.b.c" has its last dot at 3 and declares "c".
    return scope_->declare(kind, last_dot == std::string::npos ? name : name.substr(last_dot + 1));
}

int32_t Parser::new_label() {
    // Freed labels form a linked list inside free_labels_, newest first. When 3 and then 5 are
    // freed into an empty list, the head is 5 and free_labels_[5] is 3, so the next two calls
    // return 5 and 3.
    if (free_label_head_ >= 0) {
        const int32_t label = free_label_head_;
        free_label_head_ = free_labels_[static_cast<size_t>(label)];
        return label;
    }
    labels_.emplace_back();
    free_labels_.push_back(-1);
    return static_cast<int32_t>(labels_.size() - 1);
}

void Parser::free_label(int32_t label) {
    labels_[static_cast<size_t>(label)].clear();
    free_labels_[static_cast<size_t>(label)] = free_label_head_;
    free_label_head_ = label;
}

void Parser::add_to_label(int32_t instruction, int32_t label) {
    labels_[static_cast<size_t>(label)].push_back(instruction);
}

void Parser::resolve_label(int32_t target, int32_t label) {
    for (const int32_t index : labels_[static_cast<size_t>(label)]) {
        if (index > 0 && index < instruction_count()) set_branch_target(target, index);
    }
    // The number may be handed out again from here on, so callers must drop it.
    free_label(label);
}

// The labels must differ: the second is emptied and freed, and only the first stays usable.
int32_t Parser::merge_labels(int32_t first, int32_t second) {
    const std::vector<int32_t>& moved = labels_[static_cast<size_t>(second)];
    std::vector<int32_t>& kept = labels_[static_cast<size_t>(first)];
    kept.insert(kept.end(), moved.begin(), moved.end());
    free_label(second);
    return first;
}

void Parser::set_branch_target(int32_t target, int32_t instruction) {
    if (ImGotoCond* branch = instructions_[static_cast<size_t>(instruction)]->as_goto_cond()) {
        branch->set_target(target);
    }
}

void Parser::dump(std::ostream& out) const {
    for (const auto& scope : scopes_) {
        int32_t level = 0;
        // The scope itself counts as a level, so global names are indented by one tab.
        for (const Scope* s = scope.get(); s != nullptr; s = s->parent()) ++level;
        const std::string indent(static_cast<size_t>(level), '\t');
        for (const auto& entry : scope->names()) out << indent << entry.first << '\n';
    }
    for (size_t i = 0; i < instructions_.size(); ++i) {
        out << i << "(" << instructions_[i]->code_offset() << "):";
        instructions_[i]->print_listing(out);
    }
}

}  // namespace kst::script
