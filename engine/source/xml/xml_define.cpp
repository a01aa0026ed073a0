#include "xml/xml_define.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "core/strings.h"
#include "script/class_string.h"
#include "xml/expression_evaluator.h"
#include "xml/xml_limits.h"
#include "xml/xml_reader.h"

namespace kst {

namespace {

bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Counts one replacement against the limits of the running parse.
void charge_expansion(const XMLDefine& define, size_t result_size, size_t added, XMLParseContext& context) {
    const XMLLimits& limits = xml_limits();
    if (result_size > limits.max_expansion_bytes)
        context.reader.throw_error("Macro expansion too large: " + define.name);
    if (context.budget) {
        context.budget->expansion_bytes += added;
        if (context.budget->expansion_bytes > limits.max_total_expansion_bytes)
            context.reader.throw_error("Macro expansion too large: " + define.name);
    }
}

[[noreturn]] void throw_endless(const XMLDefine& define, XMLParseContext& context) {
    context.reader.throw_error("Macro expansion of " + define.name + " does not terminate");
}

// Replaces every occurrence of parameter in body by arg as replacing the first occurrence again and again until
// none is left would, in one pass: text is appended to the result as it is read, and a completed occurrence at
// the result's end is taken off and arg is read next in its place (so an occurrence that the argument forms with
// the text before it is replaced too). Partial matches are followed as in Knuth-Morris-Pratt with the parameter's
// table, so the work is the length of what is read, which is charged to the parse.
std::string substitute_parameter(const XMLDefine& define, const std::string& body, const std::string& parameter,
                                 const std::vector<uint32_t>& fallback, const std::string& arg,
                                 XMLParseContext& context) {
    const XMLLimits& limits = xml_limits();
    const size_t length = parameter.size();
    const auto step = [&](size_t matched, char c) {
        while (matched > 0 && c != parameter[matched]) matched = fallback[matched - 1];
        return c == parameter[matched] ? matched + 1 : 0;
    };

    std::string result;
    std::vector<std::pair<const std::string*, size_t>> pending{{&body, 0}};
    size_t matched = 0;
    uint32_t count = 0;
    uint64_t read = 0;
    while (!pending.empty()) {
        auto& [source, at] = pending.back();
        if (at == source->size()) {
            pending.pop_back();
            continue;
        }
        if (matched == 0) {
            // Nothing of an occurrence is open: copy up to where one can begin.
            size_t next = source->find(parameter[0], at);
            if (next == std::string::npos) next = source->size();
            result.append(*source, at, next - at);
            read += next - at;
            at = next;
            if (at == source->size()) continue;
        }
        const char c = (*source)[at++];
        result.push_back(c);
        ++read;
        matched = step(matched, c);
        if (result.size() > limits.max_expansion_bytes)
            context.reader.throw_error("Macro expansion too large: " + define.name);
        if (matched == length) {
            if (++count > limits.max_substitutions) throw_endless(define, context);
            result.resize(result.size() - length);
            // What is open now depends only on the result's last characters.
            matched = 0;
            const size_t open = std::min(result.size(), length - 1);
            for (size_t k = result.size() - open; k < result.size(); ++k) matched = step(matched, result[k]);
            read += open;
            pending.emplace_back(&arg, 0);
        }
    }
    charge_work(context, &XMLParseBudget::expansion_work_bytes, &XMLLimits::max_expansion_work_bytes, read,
                "Macro expansion work");
    return result;
}

// The text an invocation is replaced by; args are the arguments read after its name (none without parameters).
std::string replacement_of(const XMLDefine& define, std::vector<std::string>& args, XMLParseContext& context) {
    if (define.param_names.empty())
        return define.expression ? evaluate_macro_expression(define.body, context) : define.body;
    while (args.size() > define.param_names.size() && args.back().empty()) args.pop_back();
    if (args.size() != define.param_names.size())
        context.reader.throw_error("Wrong number of macro parameters to " + define.name);
    std::string replacement = define.body;
    for (int j : define.order) {
        const size_t index = size_t(j);
        replacement = substitute_parameter(define, replacement, define.param_names[index],
                                           define.parameter_table(index, context), args[index], context);
    }
    if (define.expression) replacement = evaluate_macro_expression(replacement, context);
    return replacement;
}

void charge_expansion_work(XMLParseContext& context, uint64_t amount) {
    charge_work(context, &XMLParseBudget::expansion_work_bytes, &XMLLimits::max_expansion_work_bytes, amount,
                "Macro expansion work");
}

// The text that one expansion has still to read: the rest of the text with the replacements made so far in front
// of it. It is held back to front, so that reading characters, putting a replacement in front and taking an
// argument list cost what they touch, never the length of what follows.
class PendingText {
public:
    explicit PendingText(const std::string& text) : reversed_(text.rbegin(), text.rend()) {}

    size_t size() const { return reversed_.size(); }
    bool empty() const { return reversed_.empty(); }
    char at(size_t ahead) const { return reversed_[reversed_.size() - 1 - ahead]; }
    // How far ahead the first c is, or npos; the search costs that distance (or the whole text).
    size_t find(char c) const {
        const size_t found = reversed_.rfind(c);
        return found == std::string::npos ? std::string::npos : reversed_.size() - 1 - found;
    }
    // The count characters from `ahead` on, in reading order.
    std::string copy(size_t ahead, size_t count) const {
        std::string text;
        text.reserve(count);
        const size_t first = reversed_.size() - 1 - ahead;
        for (size_t k = 0; k < count; ++k) text.push_back(reversed_[first - k]);
        return text;
    }
    void move_to(std::string& out, size_t count) {
        out.append(reversed_.rbegin(), reversed_.rbegin() + std::ptrdiff_t(count));
        drop(count);
    }
    void drop(size_t count) { reversed_.resize(reversed_.size() - count); }
    void put_in_front(const std::string& text) { reversed_.append(text.rbegin(), text.rend()); }

private:
    std::string reversed_;
};

// The arguments of an invocation whose name ends where `pending` begins, taken out of it together with the list
// (the rules of parse_invocation_args).
std::vector<std::string> take_invocation_args(PendingText& pending, XMLParseContext& context) {
    std::vector<std::string> args;
    const size_t open = pending.find('(');
    const size_t close = pending.find(')');
    const bool listed = open != std::string::npos && close != std::string::npos;
    charge_expansion_work(context, listed ? std::max(open, close) + 1 : pending.size());
    if (!listed) return args;
    // Parentheses do not nest; a ")" before the "(" leaves the whole rest as the list.
    const size_t list_length = close < open ? pending.size() - open - 1 : close - open - 1;
    charge_expansion_work(context, list_length);
    std::vector<std::string> pieces;
    split_string(pieces, pending.copy(open + 1, list_length), ",", true);
    for (const std::string& piece : pieces) args.push_back(script::string_text::strip(piece));
    pending.drop(close + 1);
    return args;
}

// Whether an "@" kept earlier in the text is followed by a longer name beginning with `name`: that is then the
// first occurrence of "@name", it runs on into the longer name, and no later use is replaced.
bool runs_on_into_longer_name(const std::set<std::string>& names_kept, const std::string& name) {
    const auto next = names_kept.upper_bound(name);
    return next != names_kept.end() && next->compare(0, name.size(), name) == 0;
}

}  // namespace

// ---- XMLDefine ----

bool XMLDefine::operator==(const XMLDefine& other) const {
    return name == other.name && param_names == other.param_names && order == other.order && body == other.body &&
           expression == other.expression;
}

void XMLDefine::parse_name(const std::string& text) {
    name.clear();
    param_names.clear();
    order.clear();
    parameter_tables_.clear();
    const size_t open = text.find('(');
    if (open == std::string::npos) {
        name.assign(1, '@').append(script::string_text::strip(text));
        return;
    }
    const size_t close = text.find(')');
    name.assign(1, '@').append(text, 0, open);
    // Without a closing parenthesis after the opening one, the parameters run to the end of the text.
    const std::string list =
        close == std::string::npos || close < open ? text.substr(open + 1) : text.substr(open + 1, close - open - 1);
    std::vector<std::string> pieces;
    split_string(pieces, list, ",", false);
    for (const std::string& piece : pieces) {
        order.push_back(int(param_names.size()));
        param_names.push_back(std::string(1, '$').append(script::string_text::strip(piece)));
    }
    // Longer names that extend shorter ones are replaced first.
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return param_names[size_t(a)] > param_names[size_t(b)]; });
}

void XMLDefine::set(const std::string& name_text, const std::string& body_text, XMLParseContext& context) {
    parse_name(name_text);
    body = body_text.find('@') != std::string::npos ? context.defines->expand(body_text, context) : body_text;
}

const std::vector<uint32_t>& XMLDefine::parameter_table(size_t index, XMLParseContext& context) const {
    if (parameter_tables_.size() != param_names.size()) parameter_tables_.resize(param_names.size());
    std::vector<uint32_t>& fallback = parameter_tables_[index];
    const std::string& parameter = param_names[index];
    if (fallback.size() == parameter.size()) return fallback;
    charge_expansion_work(context, parameter.size());
    fallback.assign(parameter.size(), 0);
    for (size_t k = 1, matched = 0; k < parameter.size(); ++k) {
        while (matched > 0 && parameter[k] != parameter[matched]) matched = fallback[matched - 1];
        if (parameter[k] == parameter[matched]) ++matched;
        fallback[k] = uint32_t(matched);
    }
    return fallback;
}

bool XMLDefine::expand(std::string& text, XMLParseContext& context) const {
    const size_t pos = text.find(name);
    charge_expansion_work(context, pos == std::string::npos ? text.size() : pos + name.size());
    if (pos == std::string::npos) return false;
    const size_t end = pos + name.size();
    // An occurrence that runs on into a longer name stops the replacement here.
    if (end < text.size() && is_word_char(text[end])) return false;
    std::vector<std::string> args;
    const size_t invocation_end = param_names.empty() ? end : parse_invocation_args(text, end, args);
    const std::string replacement = replacement_of(*this, args, context);
    // The text after the invocation moves to make room.
    charge_expansion_work(context, uint64_t(text.size() - invocation_end) + replacement.size());
    text.replace(pos, invocation_end - pos, replacement);
    charge_expansion(*this, text.size(), replacement.size(), context);
    return true;
}

std::string expand_all(const XMLDefine& define, const std::string& text, XMLParseContext& context) {
    std::string result = text;
    uint32_t count = 0;
    while (define.expand(result, context)) {
        if (++count > xml_limits().max_substitutions) throw_endless(define, context);
    }
    return result;
}

size_t parse_invocation_args(const std::string& text, size_t position, std::vector<std::string>& args) {
    const size_t open = text.find('(', position);
    const size_t close = text.find(')', position);
    if (open == std::string::npos || close == std::string::npos) return position;
    // Parentheses do not nest; a ")" before the "(" leaves the whole rest as the list.
    const std::string list = close < open ? text.substr(open + 1) : text.substr(open + 1, close - open - 1);
    std::vector<std::string> pieces;
    split_string(pieces, list, ",", true);
    for (const std::string& piece : pieces) args.push_back(script::string_text::strip(piece));
    return close + 1;
}

std::string evaluate_macro_expression(const std::string& expression, XMLParseContext& context) {
    // Compiling reads every character; running executes every item of the program.
    charge_work(context, &XMLParseBudget::evaluation_steps, &XMLLimits::max_evaluation_steps, expression.size(),
                "Expression evaluation steps");
    ExpressionEvaluator evaluator;
    ExpressionEvaluator::Compiled compiled;
    float value = 0.0f;
    try {
        evaluator.compile(expression, context.reader.archive,
                          reinterpret_cast<const void*>(uintptr_t(context.reader.line)), compiled);
        charge_work(context, &XMLParseBudget::evaluation_steps, &XMLLimits::max_evaluation_steps,
                    compiled.program.size(), "Expression evaluation steps");
        value = compiled.program.empty() ? compiled.value.x : evaluator.evaluate_float(compiled);
    } catch (const ExpressionError& error) {
        // Say where the malformed expression was used.
        context.reader.throw_error(std::string(error.what()));
    }
    const int length = std::snprintf(nullptr, 0, "%f", double(value));
    std::string text(size_t(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", double(value));
    return text;
}

// ---- XMLDefineTable ----

XMLDefineTable::XMLDefineTable() = default;
XMLDefineTable::~XMLDefineTable() = default;

void XMLDefineTable::push_scope() { scope_marks_.push_back(int(defines_.size())); }

namespace {

// The name a definition is found by: its name without the leading "@".
std::string lookup_key(const XMLDefine& define) { return define.name.empty() ? std::string() : define.name.substr(1); }

}  // namespace

void XMLDefineTable::pop_scope() {
    if (scope_marks_.empty()) return;
    const size_t mark = size_t(scope_marks_.back());
    scope_marks_.pop_back();
    shrink_to(mark);
}

void XMLDefineTable::shrink_to(size_t size) {
    while (defines_.size() > size) {
        auto entry = by_name_.find(lookup_key(*defines_.back()));
        if (entry != by_name_.end()) {
            entry->second.pop_back();
            if (entry->second.empty()) by_name_.erase(entry);
        }
        defines_.pop_back();
    }
}

void XMLDefineTable::add(XMLDefine* define) { add(std::unique_ptr<XMLDefine>(define)); }

void XMLDefineTable::add(std::unique_ptr<XMLDefine> define) {
    by_name_[lookup_key(*define)].push_back(defines_.size());
    defines_.push_back(std::move(define));
}

XMLDefine* XMLDefineTable::find(const std::string& name) const {
    auto entry = by_name_.find(name);
    if (entry == by_name_.end()) return nullptr;
    return defines_[entry->second.back()].get();
}

// One pass over the text. Each "@" followed by the name of a visible macro is replaced where it is met and the
// replacement is read next, so the macros in it are expanded too; only an "@" at the very start of a replacement
// may continue nothing but the macro just replaced (scanning resumes after the at-sign that was replaced). A
// name is left alone once an "@" kept earlier in the text runs on into a longer name that begins with it. Every
// character read, put in front or searched for an argument list is charged to the expansion work.
std::string XMLDefineTable::expand(const std::string& text, XMLParseContext& context) {
    const XMLLimits& limits = xml_limits();
    std::string out;
    out.reserve(text.size());
    PendingText pending(text);
    std::set<std::string> names_kept;
    std::unordered_map<const XMLDefine*, uint32_t> replacements;
    const XMLDefine* just_replaced = nullptr;
    while (!pending.empty()) {
        const XMLDefine* continuing = just_replaced;
        just_replaced = nullptr;
        if (pending.at(0) != '@') {
            const size_t at = pending.find('@');
            const size_t run = at == std::string::npos ? pending.size() : at;
            charge_expansion_work(context, run);
            pending.move_to(out, run);
            continue;
        }
        size_t length = 1;
        while (length < pending.size() && is_word_char(pending.at(length))) ++length;
        charge_expansion_work(context, length);
        const std::string name = pending.copy(1, length - 1);
        const XMLDefine* define = find(name);
        if (define && continuing && define != continuing) define = nullptr;
        if (define && runs_on_into_longer_name(names_kept, name)) define = nullptr;
        if (!define) {
            pending.move_to(out, length);
            names_kept.insert(name);
            continue;
        }
        pending.drop(length);
        if (++replacements[define] > limits.max_substitutions) throw_endless(*define, context);
        std::vector<std::string> args;
        if (!define->param_names.empty()) args = take_invocation_args(pending, context);
        const std::string replacement = replacement_of(*define, args, context);
        charge_expansion_work(context, replacement.size());
        charge_expansion(*define, out.size() + pending.size() + replacement.size(), replacement.size(), context);
        pending.put_in_front(replacement);
        just_replaced = define;
    }
    return out;
}

void XMLDefineTable::clear() {
    defines_.clear();
    scope_marks_.clear();
    by_name_.clear();
}

void XMLDefineTable::truncate(size_t size, size_t scope_depth) {
    if (scope_marks_.size() > scope_depth) scope_marks_.resize(scope_depth);
    shrink_to(size);
}

}  // namespace kst
