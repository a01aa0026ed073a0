#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "script/compiler/token.h"

// The scanner turns the characters of one script source into tokens: it skips white space and (nesting)
// comments, and reads identifiers and keywords, numbers, the three forms of string literal and the operators.
// Derived classes supply the characters. A lexical error throws ScannerError; the characters read so far stay
// consumed, so tokens can be read on after it.
namespace kst::script {

class Scanner {
public:
    Scanner() = default;
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    virtual ~Scanner();

    // The name errors carry; empty by default.
    virtual std::string source_name() const;
    // The next character: 10 for every line end, 0 at the end and on every call after it.
    virtual int next_char() = 0;

    // The next character, from the characters taken back first; counts lines and columns.
    int read_char();
    void unread_char(int c);

    Token next_token();
    // Reads the token after the held one.
    void advance();
    // The held token, reading it first when none is held.
    Token current_token();

    int32_t line() const noexcept { return line_; }
    int32_t column() const noexcept { return column_; }

    // Throws ScannerError with the message, prefixed by the source name and the current line.
    [[noreturn]] void error(const std::string& message) const;

private:
    // Skips white space and comments; returns the first character of the token, or 0 at the end.
    int skip_space_and_comments();
    void skip_block_comment();
    Token scan_identifier(int first, Token token);
    Token scan_number(int first, Token token);
    Token scan_string(Token token);
    Token scan_triple_quoted(Token token);
    Token scan_quoted(int quote, Token token);
    Token scan_operator(int first, Token token);
    // The token of two characters when the next one is `second`, else the one-character token.
    Token scan_pair(Token token, int second, int32_t pair_code, int32_t single_code);

    Token current_;
    int32_t line_ = 1;
    int32_t column_ = 0;
    std::vector<int> pushed_back_;
};

// Reads a standard input stream (not owned); a line feed followed by a carriage return, or the reverse, is one
// line end, and a lone carriage return is delivered as it is.
class StreamScanner : public Scanner {
public:
    StreamScanner(std::istream& stream, std::string name);

    std::string source_name() const override;
    int next_char() override;

private:
    static constexpr int no_look_ahead = -256;

    // The next byte as 0 to 255, or -1 at the end of the stream.
    int get_byte();

    std::string name_;
    std::istream& stream_;
    int look_ahead_ = no_look_ahead;
};

// The keyword's token code, or -1 when the identifier is no keyword.
int32_t keyword_code(const std::string& identifier) noexcept;

}  // namespace kst::script
