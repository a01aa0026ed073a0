#pragma once

#include <cstdint>
#include <type_traits>

// The value the grammar keeps for each symbol. The generated parser moves values with plain copies, so the type
// stays trivially copyable: texts are pointers into the parser's own copies of the token texts.
namespace kst::script {

// Static type of an expression. `condition` means the value is not on the stack: the expression is the pair
// of branch lists `a` (taken when true) and `b` (taken when false).
namespace expression_type {
inline constexpr int32_t none = 0;
inline constexpr int32_t boolean = 1;
inline constexpr int32_t number = 2;
inline constexpr int32_t any = 3;
inline constexpr int32_t string = 4;
inline constexpr int32_t void_value = 5;
inline constexpr int32_t condition = 6;
}  // namespace expression_type

struct SemanticValue {
    // An expression's static type, or a statement's return status (0: no return; else the type its returns
    // give back, with `a` the label of their branches).
    int32_t type;
    // Labels, instruction indices or counts, by symbol.
    int32_t a;
    int32_t b;
    float number;             // a number literal
    bool boolean;             // a boolean literal
    const char* text;         // the token text, or a built name
    const char* second_text;  // the value's name in a two-variable "for"
};
static_assert(std::is_trivially_copyable_v<SemanticValue>);

}  // namespace kst::script
