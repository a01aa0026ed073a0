/* The script grammar. One rule per line, numbered as the translation refers to them; the actions are calls
   into the parser (parser.h, translate.cpp). Regenerate the committed parser with
   bison --no-lines -o grammar.tab.cpp grammar.y   (from this folder). */

%require "3.8"
%define api.pure full
%define api.prefix {ks_}
%define api.token.prefix {TOKEN_}
%define api.value.type {kst::script::SemanticValue}
%locations
%token-table
/* The trace is off unless a reduction observer is set (observe_reductions). */
%define parse.trace
%parse-param {kst::script::Parser& parser}
%lex-param {kst::script::Parser& parser}
/* Inside a block, "object" after the leading declarations is shifted as one more leading declaration rather
   than read as a statement; the conflict shows in two states. */
%expect 2

%code requires {
#include "script/compiler/semantic_value.h"
namespace kst::script { class Parser; }
/* The stacks may grow: their entries are plain data. */
#define KS_STYPE_IS_TRIVIAL 1
}

%code {
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "script/compiler/grammar.h"
#include "script/compiler/parser.h"

#define YYMAXDEPTH (kst::script::Parser::stack_depth)
#define YYFPRINTF trace_line

namespace {

using kst::script::BinaryOperator;
using kst::script::Command;
using kst::script::Parser;
using kst::script::SemanticValue;
namespace type = kst::script::expression_type;

int ks_lex(KS_STYPE* value, KS_LTYPE* location, Parser& parser) {
    const int code = parser.next_token(*value);
    parser.position(&location->first_line, &location->first_column);
    location->last_line = location->first_line;
    location->last_column = location->first_column;
    return code;
}

void ks_error(KS_LTYPE*, Parser& parser, const char* message) {
    const std::string text = message;
    parser.error(text == "memory exhausted" ? "parser stack overflow" : text);
}

std::string text_of(const SemanticValue& value) { return value.text != nullptr ? value.text : ""; }

kst::script::ReductionObserver reduction_observer = nullptr;

// The parser's trace lines: only the reductions are handed on.
int trace_line(FILE*, const char* format, ...) {
    static constexpr std::string_view reducing = "Reducing stack by rule %d";
    if (reduction_observer == nullptr || std::string_view(format).substr(0, reducing.size()) != reducing) return 0;
    va_list arguments;
    va_start(arguments, format);
    const int rule = va_arg(arguments, int);
    va_end(arguments);
    reduction_observer(rule);
    return 0;
}

}  // namespace
}

%token ID 258 STRING_LITERAL 259 NUMBER_LITERAL 260 VOID 261 BOOLEAN_LITERAL 262 CLASS 263 OBJECT 264
%token NUMBER 265 STRING 266 BOOLEAN 267 THIS 268 NE 269 EQ 270 LT 271 LE 272 GE 273 GT 274
%token AND 275 OR 276 NOT 277 ASSIGN 278 IF 279 ELSE 280 IMPORT 281 RETURN 282 WHILE 283 FOR 284 IN 285
%token SCANNER_ERROR 286

%start program

%%

program: import_section object_declarations definitions ;                                  /* 1 */
error_mark: %empty { parser.error_at(@0.first_line, "Unexpected token"); yyclearin; } ;    /* 2 */
program: error error_mark program ;                                                        /* 3 */
import_section: import_statement import_section ;                                          /* 4 */
import_section: %empty ;                                                                   /* 5 */
import_statement: IMPORT import_list ';' ;                                                 /* 6 */
import_statement: IMPORT error ';' { parser.error_at(@2.first_line, "Import error, undefined error in ID list"); yyclearin; } ; /* 7 */
import_list: import_name import_list_rest ;                                                /* 8 */
import_list_rest: ',' import_name import_list_rest ;                                       /* 9 */
import_list_rest: %empty ;                                                                 /* 10 */
import_name: ID dotted_tail { parser.declare_import(text_of($1) + text_of($2), @1.first_line); } ; /* 11 */
dotted_tail: '.' ID dotted_tail { $$ = $2; $$.text = parser.dotted_tail(text_of($2), text_of($3)); } ; /* 12 */
dotted_tail: %empty { $$ = Parser::status(0); $$.text = ""; } ;                          /* 13 */
definitions: %empty ;                                                                      /* 14 */
definitions: definitions function_definition ;                                             /* 15 */
definitions: definitions class_definition ;                                                /* 16 */
function_definition: function_name '(' parameter_list ')' body { parser.end_function($5); } ; /* 17 */
function_definition: ID error '}' ;                                                        /* 18 */
function_name: ID { parser.declare_function(text_of($1), @1.first_line); } ;             /* 19 */
parameter_list: parameter parameter_list_rest { parser.open_parameters(); } ;            /* 20 */
parameter_list: %empty { parser.open_parameters(); } ;                                   /* 21 */
parameter_list_rest: ',' parameter parameter_list_rest { $$ = $3; $$.a = $3.a + 1; } ;    /* 22 */
parameter_list_rest: %empty { $$ = Parser::status(0); } ;                                  /* 23 */
parameter: ID { parser.declare_parameter(text_of($1), @1.first_line); } ;                 /* 24 */
class_definition: class_head '{' object_declarations method_list '}' class_end ;           /* 25 */
class_definition: CLASS error { parser.error_at(@2.first_line, "Undefined error while definine class"); yyclearin; } ; /* 26 */
class_head: CLASS ID { parser.declare_class(text_of($2), @1.first_line); } ;              /* 27 */
class_end: %empty { parser.end_class(); } ;                                                /* 28 */
method_list: function_definition method_list ;                                             /* 29 */
method_list: error { parser.error_at(@1.first_line, "Undefined error while definine class body"); } ; /* 30 */
method_list: %empty ;                                                                      /* 31 */
block: block_open object_declarations statements '}' { parser.close_block(); $$ = $3; } ; /* 32 */
body: block ;                                                                              /* 33 */
body: error '{' { parser.error_at(@1.first_line, "Expected \"{\""); $$ = Parser::status(0); } ; /* 34 */
block_open: '{' { parser.open_block(); } ;                                                 /* 35 */
object_declarations: object_declaration object_declarations { $$ = $1; $$.a = $1.a + $2.a; } ; /* 36 */
object_declarations: %empty { $$ = Parser::status(0); } ;                                  /* 37 */
object_declaration: OBJECT object_list ';' { $$ = $2; } ;                                  /* 38 */
object_declaration: OBJECT error ';' { parser.error_at(@2.first_line, "Error declaring objects"); yyclearin; $$ = Parser::status(0); } ; /* 39 */
object_list: object_item object_list_rest { $$ = $2; $$.a = $2.a + 1; } ;                 /* 40 */
object_list_rest: ',' object_item object_list_rest { $$ = $3; $$.a = $3.a + 1; } ;        /* 41 */
object_list_rest: %empty { $$ = Parser::status(0); } ;                                     /* 42 */
object_item: object_name { $$.a = 1; } ;                                                   /* 43 */
object_item: initialised_object { $$.a = 1; } ;                                            /* 44 */
object_name: ID { parser.declare_object(text_of($1), @1.first_line); } ;                  /* 45 */
initialised_object: initialised_name ASSIGN expression { parser.end_initialised_object(@1.first_line); } ; /* 46 */
initialised_name: ID { parser.set_current_line(@1.first_line); parser.declare_object(text_of($1), @1.first_line); parser.reference(text_of($1)); } ; /* 47 */
statements: statement statements { $$ = parser.combine_status($1, $2); } ;                 /* 48 */
statements: %empty { $$ = Parser::status(0); } ;                                           /* 49 */
statement: assignment_or_call ;                                                            /* 50 */
statement: while_statement ;                                                               /* 51 */
statement: for_statement ;                                                                 /* 52 */
statement: if_statement ;                                                                  /* 53 */
statement: return_statement ;                                                              /* 54 */
statement: block ;                                                                         /* 55 */
statement: object_declaration { $$ = Parser::status(0); } ;                                /* 56 */
statement: ';' { $$ = Parser::status(0); } ;                                               /* 57 */
statement: error { parser.invalid_statement(@1.first_line, text_of($1)); yyclearin; $$ = Parser::status(0); } ; /* 58 */
assignment_or_call: target ASSIGN expression ';' { parser.command(Command::assign, 0); $$ = Parser::status(0); } ; /* 59 */
assignment_or_call: target ';' { parser.command(Command::pop, 0); $$ = Parser::status(0); } ; /* 60 */
while_statement: while_keyword mark test mark body { parser.end_while($2.a, $3, $4.a); $$ = $5; } ; /* 61 */
while_statement: WHILE error { parser.error_at(@2.first_line, "while: Expected \"( <test expression> )\""); yyclearin; $$ = Parser::status(0); } ; /* 62 */
while_keyword: WHILE { parser.set_current_line(@1.first_line); } ;                         /* 63 */
for_statement: FOR for_head body { parser.end_for($2); $$ = $3; } ;                        /* 64 */
for_statement: FOR error { parser.error_at(@2.first_line, "for: Expected (<id> in <expr>)"); yyclearin; $$ = Parser::status(0); } ; /* 65 */
for_head: '(' for_variable IN expression ')' { $$ = parser.for_head(text_of($2)); } ;     /* 66 */
for_head: '(' for_key_value IN expression ')' { $$ = parser.for_key_value_head(text_of($2), $2.second_text); } ; /* 67 */
for_variable: ID { parser.begin_for(text_of($1), @1.first_line); $$ = $1; } ;             /* 68 */
for_key_value: ID ',' ID { parser.begin_for_key_value(text_of($1), text_of($3), @1.first_line); $$ = $1; $$.second_text = $3.text; } ; /* 69 */
if_statement: if_keyword test mark body else_jump ELSE mark body { parser.end_if_else($2, $3.a, $5, $7.a); $$ = parser.combine_status($4, $8); } ; /* 70 */
if_statement: if_keyword test mark body else_jump ELSE mark if_statement { parser.end_if_else($2, $3.a, $5, $7.a); $$ = parser.combine_status($4, $8); } ; /* 71 */
if_statement: if_keyword test mark body { parser.end_if($2, $3.a); $$ = $4; } ;            /* 72 */
if_statement: IF error { parser.error_at(@2.first_line, "if: error in statement"); yyclearin; $$ = Parser::status(0); } ; /* 73 */
else_jump: %empty { $$ = parser.else_jump(); } ;                                           /* 74 */
if_keyword: IF { parser.set_current_line(@1.first_line); } ;                               /* 75 */
return_statement: return_keyword ';' { parser.command(Command::push_void, type::void_value); $$ = parser.return_statement(type::void_value); } ; /* 76 */
return_statement: return_keyword expression ';' { $$ = parser.return_statement($2.type); } ; /* 77 */
return_keyword: RETURN { parser.set_current_line(@1.first_line); } ;                       /* 78 */
target_base: %empty { parser.set_current_line(@0.first_line); $$ = parser.value(text_of($0)); } ; /* 79 */
target: ID target_base suffixes ;                                                          /* 80 */
target: ID { parser.set_current_line(@1.first_line); parser.reference(text_of($1)); } ;   /* 81 */
expression: or_expression { $$ = parser.materialise($1); } ;                               /* 82 */
test: '(' or_expression ')' { $$ = parser.make_condition($2); } ;                          /* 83 */
test: '(' error ')' { parser.error_at(@1.first_line, "Not a valid test expression"); yyclearin; $$ = parser.test_failed(); } ; /* 84 */
mark: %empty { $$ = Parser::status(0); $$.a = parser.instruction_count(); } ;              /* 85 */
or_expression: or_left OR mark and_left { $$ = parser.or_condition($1, $3.a, $4); } ;      /* 86 */
or_expression: and_expression ;                                                            /* 87 */
or_left: or_expression { $$ = parser.make_condition($1); } ;                               /* 88 */
and_expression: and_left AND mark and_right { $$ = parser.and_condition($1, $3.a, $4); } ; /* 89 */
and_expression: not_expression ;                                                           /* 90 */
and_left: and_expression { $$ = parser.make_condition($1); } ;                             /* 91 */
not_expression: NOT not_expression { $$ = parser.not_condition($2); } ;                    /* 92 */
not_expression: comparison ;                                                               /* 93 */
and_right: not_expression { $$ = parser.make_condition($1); } ;                            /* 94 */
comparison: additive LT additive { $$ = parser.binary($1, $3, BinaryOperator::lt); } ;     /* 95 */
comparison: additive LE additive { $$ = parser.binary($1, $3, BinaryOperator::le); } ;     /* 96 */
comparison: additive EQ additive { $$ = parser.binary($1, $3, BinaryOperator::eq); } ;     /* 97 */
comparison: additive NE additive { $$ = parser.binary($1, $3, BinaryOperator::ne); } ;     /* 98 */
comparison: additive GT additive { $$ = parser.binary($1, $3, BinaryOperator::gt); } ;     /* 99 */
comparison: additive GE additive { $$ = parser.binary($1, $3, BinaryOperator::ge); } ;     /* 100 */
comparison: additive ;                                                                     /* 101 */
additive: additive_left '+' multiplicative_left { $$ = parser.binary($1, $3, BinaryOperator::add); } ; /* 102 */
additive: additive_left '-' multiplicative_left { $$ = parser.binary($1, $3, BinaryOperator::sub); } ; /* 103 */
additive: multiplicative { $$ = kst::script::is_comparison_token(yychar) ? parser.materialise($1) : $1; } ; /* 104 */
additive_left: additive { $$ = parser.materialise($1); } ;                                 /* 105 */
multiplicative: multiplicative_left '*' unary_operand { $$ = parser.binary($1, $3, BinaryOperator::mul); } ; /* 106 */
multiplicative: multiplicative_left '/' unary_operand { $$ = parser.binary($1, $3, BinaryOperator::div); } ; /* 107 */
multiplicative: multiplicative_left '%' unary_operand { $$ = parser.binary($1, $3, BinaryOperator::mod); } ; /* 108 */
multiplicative: unary ;                                                                    /* 109 */
multiplicative_left: multiplicative { $$ = parser.materialise($1); } ;                     /* 110 */
unary: '-' unary_operand { $$ = parser.negate($2); } ;                                     /* 111 */
unary: postfix ;                                                                           /* 112 */
unary_operand: unary { $$ = parser.materialise($1); } ;                                    /* 113 */
postfix: postfix_base rvalue_suffixes { $$ = Parser::status(type::any); } ;                /* 114 */
postfix: primary ;                                                                         /* 115 */
postfix_base: primary { $$ = parser.materialise($1); } ;                                   /* 116 */
primary: '(' or_expression ')' { $$ = $2; } ;                                              /* 117 */
primary: NUMBER_LITERAL { parser.set_current_line(@1.first_line); $$ = parser.number($1.number); } ; /* 118 */
primary: STRING_LITERAL { parser.set_current_line(@1.first_line); $$ = parser.string(text_of($1)); } ; /* 119 */
primary: BOOLEAN_LITERAL { parser.set_current_line(@1.first_line); $$ = parser.boolean($1.boolean); } ; /* 120 */
primary: VOID { parser.set_current_line(@1.first_line); $$ = parser.command(Command::push_void, type::void_value); } ; /* 121 */
primary: ID { parser.set_current_line(@1.first_line); $$ = parser.value(text_of($1)); } ; /* 122 */
primary: THIS { $$ = parser.push_this(@1.first_line); } ;                                  /* 123 */
rvalue_suffixes: suffixes { $$ = parser.command(Command::deref, $1.type); } ;              /* 124 */
suffixes: suffix_prefix suffix { $$ = $2; } ;                                              /* 125 */
suffix_prefix: suffix_prefix suffix { $$ = $2; } ;                                         /* 126 */
suffix_prefix: %empty { $$ = Parser::status(0); } ;                                        /* 127 */
suffix: '.' ID { parser.set_current_line(@2.first_line); $$ = parser.member(text_of($2)); } ; /* 128 */
suffix: '.' NUMBER { parser.set_current_line(@2.first_line); $$ = parser.command(Command::cnv_number, type::number); } ; /* 129 */
suffix: '.' STRING { parser.set_current_line(@2.first_line); $$ = parser.command(Command::cnv_string, type::string); } ; /* 130 */
suffix: '.' BOOLEAN { parser.set_current_line(@2.first_line); $$ = parser.command(Command::cnv_boolean, type::boolean); } ; /* 131 */
suffix: '.' error { parser.error_at(@2.first_line, "Expected ID as member reference"); yyclearin; $$ = Parser::status(0); } ; /* 132 */
suffix: '(' arguments ')' { $$ = parser.call($2.a); } ;                                    /* 133 */
arguments: argument arguments_rest { $$ = $2; $$.a = $2.a + 1; } ;                        /* 134 */
arguments: %empty { $$ = Parser::status(0); } ;                                            /* 135 */
arguments_rest: ',' argument arguments_rest { $$ = $3; $$.a = $3.a + 1; } ;               /* 136 */
arguments_rest: %empty { $$ = Parser::status(0); } ;                                       /* 137 */
argument: expression { $$ = parser.command(Command::param, $1.type); } ;                   /* 138 */

%%

static_assert(YYNSTATES == 221, "the grammar's LALR(1) automaton has 221 states");

namespace kst::script {

int32_t parse_script(Parser& parser) { return ks_parse(parser); }

void observe_reductions(ReductionObserver observer) {
    reduction_observer = observer;
    ks_debug = observer != nullptr ? 1 : 0;
}

std::vector<GrammarRule> grammar_rules() {
    std::vector<GrammarRule> rules;
    // The tables number the rules from 1 with the start rule first.
    for (int rule = 2; rule <= YYNRULES; ++rule) rules.push_back({yytname[yyr1[rule]], yyr2[rule]});
    return rules;
}

}  // namespace kst::script
