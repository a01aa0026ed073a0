/*
 * Splits a character stream into tokens, holding one token ahead for the parser. next_token skips
 * space and comments, then picks a scan function by the first character; these read until a
 * character no longer fits and take that one back. All reading goes through read_char, which
 * serves returned characters before asking the derived class for new ones, so look-ahead works the
 * same for every source. Character 0 means the end throughout, and lexical errors leave through
 * error as exceptions. StreamScanner supplies the characters from an input stream and joins
 * two-byte line ends.
 */
#include "script/compiler/scanner.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "script/compiler/compiler_errors.h"

namespace kst::script {

namespace {

constexpr int line_feed = 10;
constexpr int double_quote = '"';

// Sorted by text for a binary search: a constant table needs no start-up or exit code.
constexpr std::array<std::pair<std::string_view, int32_t>, 19> keywords = {{
    {"and", token::and_keyword},     {"boolean", token::boolean_keyword}, {"class", token::class_keyword},
    {"else", token::else_keyword},   {"false", token::boolean_literal},   {"for", token::for_keyword},
    {"if", token::if_keyword},       {"import", token::import_keyword},   {"in", token::in_keyword},
    {"not", token::not_keyword},     {"number", token::number_keyword},   {"object", token::object_keyword},
    {"or", token::or_keyword},       {"return", token::return_keyword},   {"string", token::string_keyword},
    {"this", token::this_keyword},   {"true", token::boolean_literal},    {"void", token::void_keyword},
    {"while", token::while_keyword},
}};
// The binary search in keyword_code needs this order, so a keyword added in the wrong place stops
// the build.
static_assert(std::is_sorted(keywords.begin(), keywords.end()));

// The fixed ranges do not depend on the locale, and both tests reject 0, which ends the scan loops
// at the end of the source.
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Error texts are diagnostics: a longer one is cut at this length.
constexpr size_t max_error_text = 255;

}  // namespace

int32_t keyword_code(const std::string& identifier) noexcept {
    const auto found = std::lower_bound(keywords.begin(), keywords.end(), std::string_view(identifier),
                                        [](const auto& entry, std::string_view text) { return entry.first < text; });
    // lower_bound returns the first entry not less than the text, which need not be equal: "i"
    // lands on "if" and must give -1.
    if (found == keywords.end() || found->first != identifier) return -1;
    return found->second;
}

Scanner::~Scanner() = default;

std::string Scanner::source_name() const { return {}; }

int Scanner::read_char() {
    // Characters taken back were counted when first read, so they skip the line and column update;
    // otherwise a line feed read twice would count as two lines.
    if (!pushed_back_.empty()) {
        const int c = pushed_back_.back();
        pushed_back_.pop_back();
        return c;
    }
    const int c = next_char();
    if (c == line_feed) {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
    return c;
}

// The last character taken back is read first, so several must be returned in reverse order of
// reading.
void Scanner::unread_char(int c) { pushed_back_.push_back(c); }

// When next_token throws, the assignment does not happen and current_ keeps its earlier token.
void Scanner::advance() { current_ = next_token(); }

Token Scanner::current_token() {
    // A negative code marks that no token is held yet, so the first call reads one.
    if (current_.code < 0) advance();
    return current_;
}

void Scanner::error(const std::string& message) const {
    const std::string name = source_name();
    std::string text;
    if (line_ > 0) {
        text.append(name).append("(").append(std::to_string(line_)).append("): ");
    }
    text.append(message);
    if (text.size() > max_error_text) text.resize(max_error_text);
    throw ScannerError(text);
}

void Scanner::skip_block_comment() {
    int depth = 1;
    while (depth != 0) {
        int c = read_char();
        while (c != '/' && c != '*' && c != 0) c = read_char();
        if (c == 0) error("Unexpected end of file - */ expected");
        // The character after the pair start is consumed even when it makes no pair.
        const int after = read_char();
        if (c == '/' && after == '*') ++depth;
        if (c == '*' && after == '/') --depth;
        if (after == 0) error("Unexpected end of file - */ expected");
    }
}

int Scanner::skip_space_and_comments() {
    for (;;) {
        const int c = read_char();
        if (c == '\t' || c == line_feed || c == ' ') continue;
        if (c != '/') return c;
        const int second = read_char();
        if (second == '/') {
            int skipped = read_char();
            while (skipped != line_feed && skipped != 0) skipped = read_char();
            // The end marker is put back so that the outer loop reads it again and returns it as
            // the end.
            if (skipped == 0) unread_char(0);
        } else if (second == '*') {
            skip_block_comment();
        } else {
            // A lone slash is the division character; what follows it belongs to the next token.
            unread_char(second);
            return c;
        }
    }
}

Token Scanner::next_token() {
    const int c = skip_space_and_comments();
    Token token;
    token.line = line_;
    token.column = column_;
    if (c == 0) {
        token.code = token::end;
        return token;
    }
    if (is_letter(c)) return scan_identifier(c, std::move(token));
    if (c == double_quote) return scan_string(std::move(token));
    if (c == '\'') return scan_quoted('\'', std::move(token));
    if (is_digit(c)) return scan_number(c, std::move(token));
    return scan_operator(c, std::move(token));
}

Token Scanner::scan_identifier(int first, Token token) {
    int c = first;
    while (is_letter(c) || is_digit(c)) {
        token.text += static_cast<char>(c);
        // The first character is known to be a letter, so digits are accepted only after it, as in
        // "x1".
        c = read_char();
    }
    unread_char(c);
    const int32_t keyword = keyword_code(token.text);
    token.code = keyword >= 0 ? keyword : token::id;
    return token;
}

Token Scanner::scan_number(int first, Token token) {
    int c = first;
    while (is_digit(c)) {
        token.text += static_cast<char>(c);
        c = read_char();
    }
    // Digits after the point are optional, so "12." is one number. A second point ends the token:
    // "1.2.3" gives "1.2", "." and "3".
    if (c == '.') {
        token.text += '.';
        c = read_char();
        while (is_digit(c)) {
            token.text += static_cast<char>(c);
            c = read_char();
        }
    }
    unread_char(c);
    token.code = token::number_literal;
    return token;
}

Token Scanner::scan_string(Token token) {
    const int first = read_char();
    // Two characters are needed to tell an empty string from a triple quote. For two quotes and
    // then ";" both are put back, and scan_quoted meets the closing quote at once.
    const int second = first != 0 ? read_char() : 0;
    if (first == double_quote && second == double_quote) return scan_triple_quoted(std::move(token));
    if (first != 0) unread_char(second);
    unread_char(first);
    return scan_quoted(double_quote, std::move(token));
}

Token Scanner::scan_triple_quoted(Token token) {
    for (;;) {
        const int c = read_char();
        if (c == 0) error("Unexpected end of file - \"\"\" expected");
        if (c != double_quote) {
            // Text is taken as it stands: backslashes are not escapes here, and line feeds are
            // allowed.
            token.text += static_cast<char>(c);
            continue;
        }
        const int second = read_char();
        const int third = read_char();
        if (second == double_quote && third == double_quote) break;
        // Only the first quote is known to be text. The other two characters are read again, since
        // either may begin the closing three quotes.
        unread_char(third);
        unread_char(second);
        token.text += static_cast<char>(c);
    }
    token.code = token::string_literal;
    return token;
}

Token Scanner::scan_quoted(int quote, Token token) {
    for (;;) {
        int c = read_char();
        // Tested before the escapes, so an escaped quote, which replaces c further down, is added
        // to the text and does not end the string.
        if (c == quote) break;
        if (c == 0) error("Unexpected end of file - \" expected");
        if (c == line_feed) error("Can't have strings over multiple lines \" expected");
        if (c == '\\') {
            const int escaped = read_char();
            // Only the quote that opened the string can be escaped; the other kind needs no escape
            // and is refused as an unrecognized one.
            if (escaped == quote || escaped == '\\') {
                c = escaped;
            } else if (escaped == 'n') {
                c = '\n';
            } else if (escaped == 'r') {
                c = '\r';
            } else if (escaped == 't') {
                c = '\t';
            } else if (escaped == 0) {
                // A zero byte would cut the message short: it is the end of the source.
                error("Unexpected end of file - \" expected");
            } else {
                error(std::string("Unrecognized escape sequence \"\\") + static_cast<char>(escaped) + "\"");
            }
        }
        token.text += static_cast<char>(c);
    }
    token.code = token::string_literal;
    return token;
}

// The token comes in with its first character already in the text; a second one that does not
// match is left for the next token.
Token Scanner::scan_pair(Token token, int second, int32_t pair_code, int32_t single_code) {
    const int c = read_char();
    if (c == second) {
        token.text += static_cast<char>(c);
        token.code = pair_code;
    } else {
        unread_char(c);
        token.code = single_code;
    }
    return token;
}

Token Scanner::scan_operator(int first, Token token) {
    token.text = std::string(1, static_cast<char>(first));
    switch (first) {
        case '<': {
            const int c = read_char();
            if (c == '>') {
                token.text += '>';
                token.code = token::not_equal;
                return token;
            }
            // Three tokens begin with "<". Once "<>" is ruled out, the character goes back and
            // scan_pair tests it again for "<=".
            unread_char(c);
            return scan_pair(std::move(token), '=', token::less_equal, token::less);
        }
        case '>': return scan_pair(std::move(token), '=', token::greater_equal, token::greater);
        case ':': return scan_pair(std::move(token), '=', token::assign, ':');
        // A single "=" is the equality token; assignment is written ":=".
        case '=': token.code = token::equal; return token;
        case '%':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ';':
        case '{':
        // Single-character tokens use the character itself as their code.
        case '}': token.code = first; return token;
        default: error("Unrecognized token");
    }
}

// The stream is held by reference and must outlive the scanner.
StreamScanner::StreamScanner(std::istream& stream, std::string name) : name_(std::move(name)), stream_(stream) {}

std::string StreamScanner::source_name() const { return name_; }

int StreamScanner::get_byte() {
    const std::istream::int_type c = stream_.get();
    if (c == std::istream::traits_type::eof()) return -1;
    // Going through unsigned char keeps bytes from 128 up positive, so none is mistaken for the -1
    // of the end.
    return static_cast<unsigned char>(std::istream::traits_type::to_char_type(c));
}

int StreamScanner::next_char() {
    if (look_ahead_ != no_look_ahead) {
        const int c = look_ahead_;
        look_ahead_ = no_look_ahead;
        return c;
    }
    const int c = get_byte();
    if (c < 0) return 0;
    if (c != '\n' && c != '\r') return c;
    const int following = get_byte();
    if (following < 0) return 0;
    // The sum less c is the other line-end character: for c = 10 it is 10 + 13 - 10 = 13. Two
    // equal ones are therefore not joined and count separately.
    if (following == ('\n' + '\r' - c)) return line_feed;
    look_ahead_ = following;
    return c == '\n' ? line_feed : '\r';
}

}  // namespace kst::script
