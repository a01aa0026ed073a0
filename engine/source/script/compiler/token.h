#pragma once

#include <cstdint>
#include <string>

// Tokens of script source. Single-character tokens ("%", "(", ")", "*", "+", ",", "-", ".", "/", ":", ";",
// "{", "}") use the character's code; the others have the codes below, which the grammar's terminals share.
namespace kst::script {

namespace token {
inline constexpr int32_t end = 0;
inline constexpr int32_t id = 258;
inline constexpr int32_t string_literal = 259;
inline constexpr int32_t number_literal = 260;
inline constexpr int32_t void_keyword = 261;
inline constexpr int32_t boolean_literal = 262;  // "true" and "false", told apart by the text
inline constexpr int32_t class_keyword = 263;
inline constexpr int32_t object_keyword = 264;
inline constexpr int32_t number_keyword = 265;
inline constexpr int32_t string_keyword = 266;
inline constexpr int32_t boolean_keyword = 267;
inline constexpr int32_t this_keyword = 268;
inline constexpr int32_t not_equal = 269;      // "<>"
inline constexpr int32_t equal = 270;          // "="
inline constexpr int32_t less = 271;           // "<"
inline constexpr int32_t less_equal = 272;     // "<="
inline constexpr int32_t greater_equal = 273;  // ">="
inline constexpr int32_t greater = 274;        // ">"
inline constexpr int32_t and_keyword = 275;
inline constexpr int32_t or_keyword = 276;
inline constexpr int32_t not_keyword = 277;
inline constexpr int32_t assign = 278;  // ":="
inline constexpr int32_t if_keyword = 279;
inline constexpr int32_t else_keyword = 280;
inline constexpr int32_t import_keyword = 281;
inline constexpr int32_t return_keyword = 282;
inline constexpr int32_t while_keyword = 283;
inline constexpr int32_t for_keyword = 284;
inline constexpr int32_t in_keyword = 285;
// Never produced by the scanner: the parser's token fetch hands it over after a scanner error.
inline constexpr int32_t scanner_error = 286;
}  // namespace token

struct Token {
    int32_t code = -1;  // -1: no token held
    // The characters as read; for a string literal its decoded contents.
    std::string text;
    int32_t line = 0;
    int32_t column = 0;
};

}  // namespace kst::script
