/*
 * Turns expression text into a postfix program and runs it on a stack of Vector3 values, where a
 * scalar is a vector with three equal components. Compiling splits the text into tokens, resolves
 * each name to a constant or function, and orders the operators by depth and precedence into
 * handler calls. A program built only from foldable parts is run at once and replaced by its
 * value; others run at each evaluation. Names must be registered before text that uses them is
 * compiled. Runs share one stack, including the run that folds during compiling.
 */
#include "xml/expression_evaluator.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/crt_random.h"

namespace kst {

ExpressionError::~ExpressionError() = default;
ExpressionOperandError::~ExpressionOperandError() = default;

// Handlers rely on this check instead of counting their operands: one that finds too few throws
// from here, and the run is abandoned.
Vector3 ExpressionValueStack::pop() {
    if (values_.empty()) throw ExpressionOperandError("Expression is missing an operand");
    Vector3 value = values_.back();
    values_.pop_back();
    return value;
}

namespace {

Vector3 scalar(float v) { return Vector3{v, v, v}; }
// Fills all three components, so a truth value can be used as a scalar or multiplied into a vector
// to keep or zero it.
Vector3 truth(bool b) { return scalar(b ? 1.0f : 0.0f); }

void fn_sequence(ExpressionValueStack& s) { s.clear(); }
// Leaves the operands where they are: the function around the commas pops them itself, so dot(a,
// b) runs as a, b, separator, dot.
void fn_separator(ExpressionValueStack&) {}
// Looks at x alone, as the other logical and comparison handlers do. Both operands have already
// been evaluated by now, so nothing is short-circuited.
void fn_or(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(truth(a.x != 0.0f || b.x != 0.0f));
}
void fn_and(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(truth(a.x != 0.0f && b.x != 0.0f));
}
// An exact float comparison of x with no tolerance; y and z may differ and the result is still 1.
void fn_equal(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(truth(a.x == b.x));
}
void fn_not_equal(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(truth(a.x != b.x));
}
void fn_less(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(truth(a.x < b.x));
}
void fn_less_equal(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(truth(a.x <= b.x));
}
void fn_greater(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(truth(a.x > b.x));
}
void fn_greater_equal(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(truth(a.x >= b.x));
}
void fn_add(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(Vector3{a.x + b.x, a.y + b.y, a.z + b.z});
}
// The right operand was pushed last and so comes off first. For 5 - 2, b is 2 and a is 5; swapping
// the pops would negate the result.
void fn_subtract(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(Vector3{a.x - b.x, a.y - b.y, a.z - b.z});
}
void fn_multiply(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(Vector3{a.x * b.x, a.y * b.y, a.z * b.z});
}
// Divides by component under float rules: a zero in b gives an infinity or NaN in that component
// rather than an exception.
void fn_divide(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(Vector3{a.x / b.x, a.y / b.y, a.z / b.z});
}
void fn_negate(ExpressionValueStack& s) {
    Vector3 a = s.pop();
    s.push(Vector3{-a.x, -a.y, -a.z});
}
// Changes nothing in the value, but the pop still makes a missing operand an error.
void fn_plus(ExpressionValueStack& s) { s.push(s.pop()); }
void fn_not(ExpressionValueStack& s) { s.push(truth(s.pop().x == 0.0f)); }
void fn_sin(ExpressionValueStack& s) { s.push(scalar(std::sin(s.pop().x))); }
void fn_cos(ExpressionValueStack& s) { s.push(scalar(std::cos(s.pop().x))); }
// Arguments come off last to first and each gives its x, so vector(1, 2, 3) becomes {1, 2, 3}.
void fn_vector(ExpressionValueStack& s) {
    Vector3 c = s.pop(), b = s.pop(), a = s.pop();
    s.push(Vector3{a.x, b.x, c.x});
}
float length_of(const Vector3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
void fn_normal(ExpressionValueStack& s) {
    Vector3 a = s.pop();
    float length = length_of(a);
    // A vector this short has no usable direction, and its inverse length would be huge or
    // infinite, so the result is zero. Otherwise {3, 0, 4} has length 5 and becomes {0.6, 0, 0.8}.
    if (length < 0.0001f) {
        s.push(Vector3{0.0f, 0.0f, 0.0f});
        return;
    }
    float inverse = 1.0f / length;
    s.push(Vector3{a.x * inverse, a.y * inverse, a.z * inverse});
}
void fn_length(ExpressionValueStack& s) { s.push(scalar(length_of(s.pop()))); }
void fn_rnd(ExpressionValueStack& s) {
    // The engine's run-time generator, 0 to 32767, scaled to 0..1.
    s.push(scalar(float(crt_rand()) * 3.0518509e-05f));
}
// Written test(condition, a, b): the condition lies deepest and is popped last. Both choices have
// been evaluated by then, and the chosen one is returned with all its components.
void fn_test(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop(), c = s.pop();
    s.push(c.x != 0.0f ? a : b);
}
void fn_abs(ExpressionValueStack& s) { s.push(scalar(std::fabs(s.pop().x))); }
void fn_x(ExpressionValueStack& s) { s.push(scalar(s.pop().x)); }
void fn_y(ExpressionValueStack& s) { s.push(scalar(s.pop().y)); }
void fn_z(ExpressionValueStack& s) { s.push(scalar(s.pop().z)); }
void fn_dot(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(scalar(a.x * b.x + a.y * b.y + a.z * b.z));
}
// The order of the operands sets the sign: cross(X, Y) gives Z, while cross(Y, X) gives its
// negative.
void fn_cross(ExpressionValueStack& s) {
    Vector3 b = s.pop(), a = s.pop();
    s.push(Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
}
// Upper bound first, then lower bound, then the value.
void fn_clamp(ExpressionValueStack& s) {
    // Only x is compared. A bound that applies is returned as a whole vector, while a value within
    // the bounds has its x spread over all components: clamp(1, 0, 0.5) gives 0.5 in each.
    Vector3 v = s.pop(), l = s.pop(), h = s.pop();
    if (v.x > h.x)
        s.push(h);
    else if (v.x < l.x)
        s.push(l);
    else
        s.push(scalar(v.x));
}

// The cast matters because isalpha and isalnum are undefined for negative values, which a plain
// char can hold for bytes above 127.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ExpressionEvaluator::ExpressionEvaluator() {
    init_functions();
    init_constants();
}

ExpressionEvaluator::~ExpressionEvaluator() = default;

// A higher precedence binds tighter: 2 + 3 * 4 pairs the 12 of + with the 13 of *, so the product
// is computed first. Named functions, at 17, bind tighter than the signs at 16. Aliases such as
// "dir" and "normal" share a handler and must keep equal precedence to stay interchangeable.
void ExpressionEvaluator::init_functions() {
    add_function(";", fn_sequence, 0, false);
    add_function(",", fn_separator, 1, false);
    add_function("||", fn_or, 4, false);
    add_function("or", fn_or, 4, false);
    add_function("&&", fn_and, 5, false);
    add_function("and", fn_and, 5, false);
    add_function("==", fn_equal, 9, false);
    add_function("!=", fn_not_equal, 9, false);
    add_function("<>", fn_not_equal, 9, false);
    add_function("<", fn_less, 10, false);
    add_function("<=", fn_less_equal, 10, false);
    add_function(">", fn_greater, 10, false);
    add_function(">=", fn_greater_equal, 10, false);
    add_function("+", fn_add, 12, false);
    add_function("-", fn_subtract, 12, false);
    add_function("*", fn_multiply, 13, false);
    add_function("/", fn_divide, 13, false);
    // Text cannot spell "u-" or "u+", since a u is read as a name of its own; the tokenizer forms
    // these keys for a sign with no operand before it.
    add_function("u-", fn_negate, 16, false);
    add_function("u+", fn_plus, 16, false);
    add_function("!", fn_not, 16, false);
    add_function("not", fn_not, 16, false);
    add_function("sin", fn_sin, 17, false);
    add_function("cos", fn_cos, 17, false);
    add_function("vector", fn_vector, 17, false);
    add_function("normal", fn_normal, 17, false);
    add_function("dir", fn_normal, 17, false);
    add_function("length", fn_length, 17, false);
    add_function("len", fn_length, 17, false);
    // The one function barred from folding; if folded, it would yield the same number at every
    // evaluation.
    add_function("rnd", fn_rnd, 17, true);
    add_function("test", fn_test, 17, false);
    add_function("abs", fn_abs, 17, false);
    add_function("x", fn_x, 17, false);
    add_function("y", fn_y, 17, false);
    add_function("z", fn_z, 17, false);
    add_function("dot", fn_dot, 17, false);
    add_function("cross", fn_cross, 17, false);
    add_function("clamp", fn_clamp, 17, false);
}

void ExpressionEvaluator::init_constants() {
    add_scalar_constant("pi", 3.1459265f);
    // Names are case-sensitive: X is this axis, while x is the function that extracts a component,
    // so x(X) is 1.
    add_constant("X", 1.0f, 0.0f, 0.0f);
    add_constant("Y", 0.0f, 1.0f, 0.0f);
    add_constant("Z", 0.0f, 0.0f, 1.0f);
}

// Registering a name again points it to the new entry. The old entry stays, so indices already
// given out keep their meaning.
uint32_t ExpressionEvaluator::add_function(const std::string& name, Handler handler, uint32_t precedence,
                                           bool not_foldable) {
    uint32_t index = uint32_t(functions_.size());
    functions_.push_back(Function{handler, precedence, uint8_t(not_foldable ? 1 : 0)});
    function_names_[name] = index;
    return index;
}

uint32_t ExpressionEvaluator::add_constant_entry(const std::string& name, const Vector3& value, bool foldable) {
    uint32_t index = uint32_t(constants_.size());
    // Each value has its own allocation because compiled programs keep its address; values stored
    // directly in the vector would move when it grows. The evaluator must therefore outlive the
    // programs that refer to its constants.
    constants_.push_back(std::make_unique<Vector3>(value));
    // Runs parallel to constants_: both are indexed by the same number, so they must grow
    // together.
    foldable_.push_back(foldable);
    constant_names_[name] = index;
    return index;
}

uint32_t ExpressionEvaluator::add_constant(const std::string& name, float x, float y, float z) {
    return add_constant_entry(name, Vector3{x, y, z}, true);
}

// A variable differs from a constant only in the foldable flag: an expression that uses it is kept
// as a program and reads the value at each run.
uint32_t ExpressionEvaluator::add_variable(const std::string& name, float x, float y, float z) {
    return add_constant_entry(name, Vector3{x, y, z}, false);
}

uint32_t ExpressionEvaluator::add_scalar_constant(const std::string& name, float value) {
    return add_constant_entry(name, scalar(value), true);
}

bool ExpressionEvaluator::is_known(const std::string& name) const {
    return constant_names_.count(name) != 0 || function_names_.count(name) != 0;
}

// Constants are searched first, so a constant or variable hides a function of the same name.
ExpressionEvaluator::Token ExpressionEvaluator::lookup(const std::string& name) const {
    auto constant = constant_names_.find(name);
    if (constant != constant_names_.end()) return Token{kConstant, 0.0f, constant->second};
    auto function = function_names_.find(name);
    if (function != function_names_.end()) return Token{kFunction, 0.0f, function->second};
    throw ExpressionError("Unknown identifier " + name);
}

void ExpressionEvaluator::tokenize(const std::string& text, std::vector<Token>& tokens) const {
    // The text ends at its first zero byte, like the C string it stands for.
    const std::string source = text.substr(0, text.find('\0'));
    const size_t n = source.size();
    // True when the previous token can end an operand; it decides whether a following + or - is
    // binary or a sign.
    bool operand = false;
    size_t i = 0;
    while (i < n) {
        char c = source[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            ++i;
        } else if (is_digit(c)) {
            size_t start = i;
            bool exponent = false;
            while (i < n) {
                char d = source[i];
                if (is_digit(d) || d == '.') {
                    ++i;
                } else if ((d == 'e' || d == 'E') && !exponent) {
                    exponent = true;
                    ++i;
                    // A sign belongs to the number only directly after its first exponent letter:
                    // 1.5e-3+2 reads 1.5e-3 as one literal and leaves + as an operator.
                    if (i < n && (source[i] == '+' || source[i] == '-')) ++i;
                } else {
                    break;
                }
            }
            tokens.push_back(Token{kLiteral, float(std::strtod(source.substr(start, i - start).c_str(), nullptr)), 0});
            operand = true;
        } else if (is_name_start(c)) {
            size_t start = i;
            while (i < n && is_name_char(source[i])) ++i;
            tokens.push_back(lookup(source.substr(start, i - start)));
            operand = true;
        } else if (c == '(') {
            tokens.push_back(Token{kOpen});
            operand = false;
            ++i;
        } else if (c == ')') {
            tokens.push_back(Token{kClose});
            operand = true;
            ++i;
        } else if (c == '+' || c == '-') {
            // In 4--2 the first minus follows an operand and is binary; it clears the flag, so the
            // second becomes "u-" and the result is 6.
            tokens.push_back(lookup(operand ? std::string(1, c) : std::string("u") + c));
            operand = false;
            ++i;
        } else {
            // Two characters are tried before one, or <= would be split into < and =. An unknown
            // pair such as !( falls back to its first character, and if that is unknown too,
            // lookup throws.
            std::string pair = i + 1 < n ? source.substr(i, 2) : std::string();
            if (!pair.empty() && is_known(pair)) {
                tokens.push_back(lookup(pair));
                i += 2;
            } else {
                tokens.push_back(lookup(std::string(1, c)));
                ++i;
            }
            operand = false;
        }
    }
}

void ExpressionEvaluator::compile(const std::string& text, const void* /*context0*/, const void* /*context1*/,
                                  Compiled& out) {
    std::vector<Token> tokens;
    tokenize(text, tokens);

    bool foldable = true;
    int32_t depth = 0;
    std::vector<FunctionStackItem> operators;
    // Copies the handler into the program, so running it needs no access to the function table.
    auto emit_call = [&](const FunctionStackItem& item) {
        Item call;
        call.kind = kCall;
        call.handler = functions_[item.function].handler;
        out.program.push_back(call);
    };
    for (const Token& token : tokens) {
        switch (token.kind) {
            case kLiteral: {
                Item item;
                item.kind = kPushLiteral;
                item.literal = token.literal;
                out.program.push_back(item);
                break;
            }
            case kConstant: {
                Item item;
                item.kind = kPushConstant;
                item.constant = constants_[token.index].get();
                out.program.push_back(item);
                // One variable is enough to keep the whole expression from being folded.
                if (!foldable_[token.index]) foldable = false;
                break;
            }
            // Parentheses emit nothing themselves; they change the depth stored with each later
            // operator, which compare receives along with the precedence.
            case kOpen: ++depth; break;
            case kClose: --depth; break;
            case kFunction: {
                const Function& function = functions_[token.index];
                FunctionStackItem item{token.index, function.precedence, depth};
                // Operators that rank at least as high as the new one are emitted first. Including
                // ties makes equal operators group from the left: 5 - 2 - 1 becomes 5 2 - 1 -,
                // which is 2 and not 4.
                while (!operators.empty() && operators.back().compare(item) >= 0) {
                    emit_call(operators.back());
                    operators.pop_back();
                }
                operators.push_back(item);
                if (function.not_foldable) foldable = false;
                break;
            }
        }
    }
    // What is left is emitted from the top down, so the latest operators run before those waiting
    // beneath them.
    while (!operators.empty()) {
        emit_call(operators.back());
        operators.pop_back();
    }

    if (foldable && !out.program.empty()) {
        try {
            out.value = run(out.program);
        } catch (const ExpressionOperandError&) {
            // Rethrown to add the expression's text, which the stack does not know. A program that
            // is not folded reports a missing operand only when it is evaluated, without the text.
            throw ExpressionOperandError("Expression is missing an operand: " + text);
        }
        // An empty program is the mark of a folded expression, telling value_of to return the
        // stored value.
        out.program.clear();
    }
}

Vector3 ExpressionEvaluator::run(const std::vector<Item>& program) {
    // Drops whatever an earlier run left behind, including one that ended in an exception.
    stack_.clear();
    for (const Item& item : program) {
        switch (item.kind) {
            case kCall: item.handler(stack_); break;
            // Reads through the pointer at run time, so the program uses the value the entry holds
            // now, not a copy from compile time.
            case kPushConstant: stack_.push(*item.constant); break;
            default: stack_.push(scalar(item.literal)); break;
        }
    }
    // The result is the top value, and anything beneath it is ignored: 1, 2 evaluates to 2. With
    // nothing on the stack, this throws.
    return stack_.pop();
}

// Runs the program without looking at the stored value, so it needs a program that was not folded
// away; an empty one throws from the final pop.
float ExpressionEvaluator::evaluate_float(const Compiled& compiled) { return run(compiled.program).x; }

Vector3 ExpressionEvaluator::evaluate_vector(const Compiled& compiled) { return run(compiled.program); }

// Accepts both forms, folded or not, which makes it the one to call when the caller does not know
// which it holds.
Vector3 ExpressionEvaluator::value_of(const Compiled& compiled) {
    return compiled.program.empty() ? compiled.value : run(compiled.program);
}

}  // namespace kst
