#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/vector_math.h"

namespace kst {

// The operand stack of a running expression. Popping an empty stack is a malformed expression (an operator
// without its operand), reported as an error instead of reading garbage.
class ExpressionValueStack {
public:
    Vector3 pop();
    void push(const Vector3& value) { values_.push_back(value); }
    void clear() { values_.clear(); }
    bool empty() const { return values_.empty(); }
    size_t size() const { return values_.size(); }

private:
    std::vector<Vector3> values_;
};

// Raised for a text that is no expression: an unknown name, or an operator with too few operands.
class ExpressionError : public ErrorWithCStack {
public:
    using ErrorWithCStack::ErrorWithCStack;
    ~ExpressionError() override;
};

// Raised when an operator or function finds fewer operands than it needs.
class ExpressionOperandError : public ExpressionError {
public:
    using ExpressionError::ExpressionError;
    ~ExpressionOperandError() override;
};

// Compiles and evaluates infix expressions over three-component float vectors, as used by expression
// macros. Expressions without non-foldable parts (rnd) are folded to their value while compiling.
class ExpressionEvaluator {
public:
    using Handler = void (*)(ExpressionValueStack&);

    enum ItemKind : uint32_t {
        kCall = 0,
        kPushConstant = 1,
        kPushLiteral = 2
    };

    // One step of a compiled program. The payload is a handler, a constant in the table, or a literal.
    struct Item {
        uint32_t kind = kPushLiteral;
        Handler handler = nullptr;
        const Vector3* constant = nullptr;
        float literal = 0.0f;
    };

    struct Compiled {
        std::vector<Item> program;
        Vector3 value{0.0f, 0.0f, 0.0f};
    };

    ExpressionEvaluator();
    ~ExpressionEvaluator();
    ExpressionEvaluator(const ExpressionEvaluator&) = delete;
    ExpressionEvaluator& operator=(const ExpressionEvaluator&) = delete;

    uint32_t add_function(const std::string& name, Handler handler, uint32_t precedence, bool not_foldable);
    uint32_t add_constant(const std::string& name, float x, float y, float z);
    uint32_t add_variable(const std::string& name, float x, float y, float z);
    uint32_t add_scalar_constant(const std::string& name, float value);

    // Fills out (which the caller has emptied) from text. The two context words belong to the caller and
    // are not read. Unknown names and missing operands raise kst::ExpressionError.
    void compile(const std::string& text, const void* context0, const void* context1, Compiled& out);

    float evaluate_float(const Compiled& compiled);
    Vector3 evaluate_vector(const Compiled& compiled);
    Vector3 value_of(const Compiled& compiled);

private:
    struct Function {
        Handler handler;
        uint32_t precedence;
        uint8_t not_foldable;
    };
    enum TokenKind {
        kLiteral,
        kConstant,
        kFunction,
        kOpen,
        kClose
    };
    struct Token {
        TokenKind kind;
        float literal = 0.0f;
        uint32_t index = 0;
    };
    struct FunctionStackItem {
        uint32_t function;
        uint32_t precedence;
        int32_t depth;
        // Depth first, then precedence: positive when this item binds at least as tight as other.
        int64_t compare(const FunctionStackItem& other) const {
            if (depth != other.depth) return int64_t(depth) - int64_t(other.depth);
            return int64_t(precedence) - int64_t(other.precedence);
        }
    };

    void init_functions();
    void init_constants();
    uint32_t add_constant_entry(const std::string& name, const Vector3& value, bool foldable);
    void tokenize(const std::string& text, std::vector<Token>& tokens) const;
    Token lookup(const std::string& name) const;
    bool is_known(const std::string& name) const;
    Vector3 run(const std::vector<Item>& program);

    ExpressionValueStack stack_;
    std::vector<Function> functions_;
    std::map<std::string, uint32_t> function_names_;
    // Each constant has its own allocation so that compiled items may point at it.
    std::vector<std::unique_ptr<Vector3>> constants_;
    std::vector<bool> foldable_;
    std::map<std::string, uint32_t> constant_names_;
};

}  // namespace kst
