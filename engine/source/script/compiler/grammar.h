#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "script/compiler/token.h"

// The generated LALR(1) parser of the script grammar (grammar.y, generated into grammar.tab.cpp).
namespace kst::script {

class Parser;

// Runs the generated parser: 0 when the source was accepted, 1 when error recovery gave up, 2 when the stacks
// overflowed.
int32_t parse_script(Parser& parser);

// One rule of the grammar as the generator numbered it: its left side and the length of its right side.
struct GrammarRule {
    std::string_view left;
    int length;
};
// Rules 1 to 138 in order.
std::vector<GrammarRule> grammar_rules();

// Called with the number of every rule the parser reduces, while set; null stops it. For tests of the grammar.
using ReductionObserver = void (*)(int rule);
void observe_reductions(ReductionObserver observer);

// A comparison operator; its left operand, a condition, is turned into a value before the right one is read.
constexpr bool is_comparison_token(int code) noexcept { return code >= token::not_equal && code <= token::greater; }

}  // namespace kst::script
