/*
 * Checks the grammar table against a written list of its rules, runs sources that together reach
 * each rule, and tests the parser's handling of positions, repeated messages, fresh starts and
 * stack limits. Rules are numbered from 1, both in the list and in what the reduction observer
 * reports. Where only the outcome matters, sources go through compile_ok and compile_errors; tests
 * of positions and error counts build a scanner and a parser over a stream themselves. Error texts
 * are compared whole, so wording, order and number of messages all count.
 */
#include "script/compiler/parser.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compiler_test_support.h"
#include "script/compiler/grammar.h"
#include "script/compiler/scanner.h"

namespace kst::script {
namespace {

using testing::compile_errors;
using testing::compile_ok;

// The grammar's rules in their numbered order: the left side, then the right side.
const char* const rule_list[] = {
    "program import_section object_declarations definitions",
    "error_mark",
    "program error error_mark program",
    "import_section import_statement import_section",
    "import_section",
    "import_statement IMPORT import_list ;",
    "import_statement IMPORT error ;",
    "import_list import_name import_list_rest",
    "import_list_rest , import_name import_list_rest",
    "import_list_rest",
    "import_name ID dotted_tail",
    "dotted_tail . ID dotted_tail",
    "dotted_tail",
    "definitions",
    "definitions definitions function_definition",
    "definitions definitions class_definition",
    "function_definition function_name ( parameter_list ) body",
    "function_definition ID error }",
    "function_name ID",
    "parameter_list parameter parameter_list_rest",
    "parameter_list",
    "parameter_list_rest , parameter parameter_list_rest",
    "parameter_list_rest",
    "parameter ID",
    "class_definition class_head { object_declarations method_list } class_end",
    "class_definition CLASS error",
    "class_head CLASS ID",
    "class_end",
    "method_list function_definition method_list",
    "method_list error",
    "method_list",
    "block block_open object_declarations statements }",
    "body block",
    "body error {",
    "block_open {",
    "object_declarations object_declaration object_declarations",
    "object_declarations",
    "object_declaration OBJECT object_list ;",
    "object_declaration OBJECT error ;",
    "object_list object_item object_list_rest",
    "object_list_rest , object_item object_list_rest",
    "object_list_rest",
    "object_item object_name",
    "object_item initialised_object",
    "object_name ID",
    "initialised_object initialised_name := expression",
    "initialised_name ID",
    "statements statement statements",
    "statements",
    "statement assignment_or_call",
    "statement while_statement",
    "statement for_statement",
    "statement if_statement",
    "statement return_statement",
    "statement block",
    "statement object_declaration",
    "statement ;",
    "statement error",
    "assignment_or_call target := expression ;",
    "assignment_or_call target ;",
    "while_statement while_keyword mark test mark body",
    "while_statement WHILE error",
    "while_keyword WHILE",
    "for_statement FOR for_head body",
    "for_statement FOR error",
    "for_head ( for_variable IN expression )",
    "for_head ( for_key_value IN expression )",
    "for_variable ID",
    "for_key_value ID , ID",
    "if_statement if_keyword test mark body else_jump ELSE mark body",
    "if_statement if_keyword test mark body else_jump ELSE mark if_statement",
    "if_statement if_keyword test mark body",
    "if_statement IF error",
    "else_jump",
    "if_keyword IF",
    "return_statement return_keyword ;",
    "return_statement return_keyword expression ;",
    "return_keyword RETURN",
    "target_base",
    "target ID target_base suffixes",
    "target ID",
    "expression or_expression",
    "test ( or_expression )",
    "test ( error )",
    "mark",
    "or_expression or_left OR mark and_left",
    "or_expression and_expression",
    "or_left or_expression",
    "and_expression and_left AND mark and_right",
    "and_expression not_expression",
    "and_left and_expression",
    "not_expression NOT not_expression",
    "not_expression comparison",
    "and_right not_expression",
    "comparison additive < additive",
    "comparison additive <= additive",
    "comparison additive = additive",
    "comparison additive <> additive",
    "comparison additive > additive",
    "comparison additive >= additive",
    "comparison additive",
    "additive additive_left + multiplicative_left",
    "additive additive_left - multiplicative_left",
    "additive multiplicative",
    "additive_left additive",
    "multiplicative multiplicative_left * unary_operand",
    "multiplicative multiplicative_left / unary_operand",
    "multiplicative multiplicative_left % unary_operand",
    "multiplicative unary",
    "multiplicative_left multiplicative",
    "unary - unary_operand",
    "unary postfix",
    "unary_operand unary",
    "postfix postfix_base rvalue_suffixes",
    "postfix primary",
    "postfix_base primary",
    "primary ( or_expression )",
    "primary NUMBER_LITERAL",
    "primary STRING_LITERAL",
    "primary BOOLEAN_LITERAL",
    "primary VOID",
    "primary ID",
    "primary THIS",
    "rvalue_suffixes suffixes",
    "suffixes suffix_prefix suffix",
    "suffix_prefix suffix_prefix suffix",
    "suffix_prefix",
    "suffix . ID",
    "suffix . NUMBER",
    "suffix . STRING",
    "suffix . BOOLEAN",
    "suffix . error",
    "suffix ( arguments )",
    "arguments argument arguments_rest",
    "arguments",
    "arguments_rest , argument arguments_rest",
    "arguments_rest",
    "argument expression",
};

// Compares the left side and the number of symbols on the right, not the names of those symbols. A
// rule added, removed or moved must be changed in rule_list at the same place.
TEST(GrammarTest, RulesAreTheNumberedList) {
    const std::vector<GrammarRule> rules = grammar_rules();
    // Must stop the test on a mismatch, because the loop uses the index of one list in the other.
    ASSERT_EQ(rules.size(), std::size(rule_list));
    for (size_t i = 0; i < rules.size(); ++i) {
        std::istringstream words(rule_list[i]);
        std::string left;
        words >> left;
        // Counts the words after the left side: "import_statement IMPORT import_list ;" gives 3,
        // and a rule with nothing on its right, such as "error_mark", gives 0.
        int length = 0;
        for (std::string symbol; words >> symbol;) ++length;
        EXPECT_EQ(rules[i].left, left) << "rule " << i + 1;
        EXPECT_EQ(rules[i].length, length) << "rule " << i + 1;
    }
}

// A source with its complete error text. Messages are separated by line breaks, with none after
// the last.
struct Outcome {
    const char* source;
    const char* errors;  // empty: the source compiles
};

// Sources that together reach every rule of the grammar, with what they compile to.
const Outcome outcomes[] = {
    {"", ""},
    {"  // only a comment\n /* and another */ ", ""},
    {"import a.b.c, d; import e; object g, h; f(p, q) { } class C { object m; get() { return m; } }", ""},
    {"class C { } f() { } class D { m() { } n() { } }", ""},
    {"f(a, b) { object x, y := 1; ; { } object z; x := a; a.b.c := 2; a.m(1, 2); a; f(); }", ""},
    {"f(a, b, c) { while (a < b) { a := a + 1; } for (x in a) { } for (k, v in a) { b := k; } }", ""},
    {"f(a, b) { if (a) { return; } if (a <= b) { } else { return 1; } if (a = b) { } else if (a <> b) { } }", ""},
    {"f(a, b) { a := not a > b or a >= b and b; a := - - a * 2 / 3 % 4 - 5 + \"s\"; }", ""},
    {"f(a) { a := (a).number; a := a.string; a := a.boolean; a := a.b(void, true, false).c; }", ""},
    {"class C { object x; m() { return this.x; } }", ""},
    // Recovery in the function rule reaches the end of the input without a "}".
    {"a < b", "test.ksf:syntax error"},
    {"f() { a := a < b < c; }", "test.ksf:syntax error\ntest.ksf(1):Non valid statement (token:<)"},
    {"f() { 5; }", "test.ksf:syntax error\ntest.ksf(1):Non valid statement (token:5)"},
    // No second "syntax error" within three tokens of a recovery.
    {"f() { (a); }",
     "test.ksf:syntax error\ntest.ksf(1):Non valid statement (token:()\ntest.ksf(1):Non valid statement (token:))"},
    {"f() {} object x;", "test.ksf:syntax error\ntest.ksf(1):Unexpected token"},
    {"import 5;", "test.ksf:syntax error\ntest.ksf(1):Import error, undefined error in ID list"},
    {"f x }", "test.ksf:syntax error"},
    {"class 5", "test.ksf:syntax error\ntest.ksf(1):Undefined error while definine class"},
    {"class C { 5 }", "test.ksf:syntax error\ntest.ksf(1):Undefined error while definine class body"},
    {"f() x { }", "test.ksf:syntax error\ntest.ksf(1):Expected \"{\"\ntest.ksf(1):Unexpected token"},
    {"f() { object 5; }", "test.ksf:syntax error\ntest.ksf(1):Error declaring objects"},
    {"f() { while 5 }", "test.ksf:syntax error\ntest.ksf(1):while: Expected \"( <test expression> )\""},
    {"f() { for x }", "test.ksf:syntax error\ntest.ksf(1):for: Expected (<id> in <expr>)"},
    {"f() { if x }", "test.ksf:syntax error\ntest.ksf(1):if: error in statement"},
    {"f(a) { if (a a) { } }", "test.ksf:syntax error\ntest.ksf(1):Not a valid test expression"},
    {"f(a) { a.5; }", "test.ksf:syntax error\ntest.ksf(1):Expected ID as member reference"},
    // The scanner's message is prefixed again; no rule accepts the token that stands for it.
    {"f() { a := # 1; }",
     "test.ksf(1):test.ksf(1): Unrecognized token\ntest.ksf:syntax error\ntest.ksf(1):Non valid statement (token:)\n"
     "test.ksf(1):Non valid statement (token::=)\ntest.ksf(1):Non valid statement (token:1)"},
};

// The observer captures nothing, so it finds the set of the running test through this pointer. It
// is null outside that test.
std::set<int>* reached_rules = nullptr;

// One pass over the outcomes serves two checks: each source gives its expected result, and
// together they leave no rule unused. A new rule therefore needs a source that reaches it.
TEST(GrammarTest, SourcesCompileOrFailWithTheirMessages) {
    std::set<int> reached;
    // Set before the observer is installed, because the observer uses the pointer without checking
    // it.
    reached_rules = &reached;
    observe_reductions([](int rule) { reached_rules->insert(rule); });
    for (const Outcome& outcome : outcomes) {
        // An empty expected text means that the source must compile; otherwise the whole error
        // text must match.
        if (outcome.errors[0] == '\0') {
            compile_ok(outcome.source);
        } else {
            EXPECT_EQ(compile_errors(outcome.source), outcome.errors) << outcome.source;
        }
    }
    // The observer is removed before the pointer is cleared and the local set goes away; a later
    // parse would otherwise write through a null pointer.
    observe_reductions(nullptr);
    reached_rules = nullptr;
    // 138 is the length of rule_list and has to change with it. The failure message gives the
    // number of the rule, which is its place in the list counted from 1.
    for (int rule = 1; rule <= 138; ++rule) EXPECT_TRUE(reached.count(rule)) << "rule " << rule << " not reached";
}

// Appends its index to each copy, so repeated("p", 3, ", ") gives "p0, p1, p2". The parameters
// made this way have different names, which they need because equal names are an error. With an
// empty text only the numbers remain, which serve as call arguments.
std::string repeated(const std::string& text, int times, const std::string& separator = "") {
    std::string result;
    for (int i = 0; i < times; ++i) result += (i > 0 ? separator : "") + text + std::to_string(i);
    return result;
}

// The position is the line and column of the token last handed to the grammar; either out-parameter may be
// left out.
TEST(ParserTest, PositionIsThatOfTheLastTokenHandedOver) {
    std::istringstream source("f\n  (x");
    StreamScanner scanner(source, "test.ksf");
    Parser parser(scanner);
    // Lines and columns count from 1: "f" opens the first line, and the two spaces before "(" put
    // it at column 3 of the second, with "x" next to it.
    const std::pair<int32_t, int32_t> tokens[] = {{1, 1}, {2, 3}, {2, 4}};
    for (const auto& [line, column] : tokens) {
        SemanticValue value{};
        parser.next_token(value);
        // No token has position -1, so a value that was not written shows up in the comparison.
        int32_t found_line = -1;
        int32_t found_column = -1;
        parser.position(&found_line, &found_column);
        EXPECT_EQ(found_line, line) << value.text;
        EXPECT_EQ(found_column, column) << value.text;
    }
    int32_t line_only = -1;
    parser.position(&line_only, nullptr);
    EXPECT_EQ(line_only, 2);
    int32_t column_only = -1;
    parser.position(nullptr, &column_only);
    EXPECT_EQ(column_only, 4);
    parser.position(nullptr, nullptr);
}

// The second and the third "a" each repeat an earlier name on the same line and so lead to the
// same message. It appears once in the text and counts as one error.
TEST(ParserTest, IdenticalMessagesInARowAreRecordedOnce) {
    std::istringstream source("f(a, a, a) { }");
    StreamScanner scanner(source, "test.ksf");
    Parser parser(scanner);
    EXPECT_FALSE(parser.parse());
    EXPECT_EQ(parser.errors(), "test.ksf(1):Can't name two parameters the same");
    EXPECT_EQ(parser.error_count(), 1);
}

// No location survives from one parse to the next: an error at the start names line 1.
TEST(ParserTest, EachParseStartsAfresh) {
    compile_ok(std::string(50, '\n') + "f() { }");
    EXPECT_EQ(compile_errors("f() {} object x;"), "test.ksf:syntax error\ntest.ksf(1):Unexpected token");
}

// Each opening keeps at least one symbol on the parser's stack until its end is reached, so
// stack_depth of them cannot fit. The overflow must be the only message, with no syntax error
// beside it.
TEST(ParserTest, DeepNestingEndsWithStackOverflow) {
    for (const auto& [open, close] : {std::pair{"(", ")"}, std::pair{"{", "}"}, std::pair{"not ", ""}}) {
        std::string nested;
        for (int i = 0; i < Parser::stack_depth; ++i) nested += open;
        nested += "a";
        for (int i = 0; i < Parser::stack_depth; ++i) nested += close;
        // Braces nest as blocks directly in a function body, while parentheses and "not" need an
        // expression and so stand on the right of an assignment.
        const std::string source = std::string(open) == "{" ? "f() " + nested + " }" : "f() { a := " + nested + "; }";
        EXPECT_EQ(compile_errors(source), "test.ksf:parser stack overflow") << open;
    }
}

// Lists are right-recursive: every element stays on the parser's stack until the list ends.
TEST(ParserTest, LongListsFitTheStack) {
    // One side of the parameter limit: 255 compile here, and 256 are refused below.
    compile_ok("f(" + repeated("p", 255, ", ") + ") { }");
    // The numbers that repeated appends are the assigned values: "a := 0; a := 1" and so on. The
    // last statement gets its semicolon from the text added after it.
    compile_ok("f(a) { " + repeated("a := ", 5000, "; ") + "; }");
    // An "else if" holds the next if statement as its last part, so this chain is right-recursive
    // too and its 1000 links stay open until the end.
    std::string chain = "f(a) { if (a) { }";
    for (int i = 0; i < 1000; ++i) chain += " else if (a) { }";
    compile_ok(chain + " }");
    // These limits are reported as ordinary errors with a line, not as a stack overflow, so the
    // lists must fit the stack for the message to appear.
    EXPECT_EQ(compile_errors("f(" + repeated("p", 256, ", ") + ") { }"),
              "test.ksf(1): More than 256 local variables not supported");
    // The call stands on the second line of the source, and the message must name that line rather
    // than the start of the function.
    EXPECT_EQ(compile_errors("f(a) {\n a(" + repeated("", 256, ", ") + "); }"),
              "test.ksf(2): More than 256 parameters not supported");
}

}  // namespace
}  // namespace kst::script
