/*
 * Feeds short fixed texts to StreamScanner and checks the tokens, positions, decoded strings,
 * error messages and folded line ends that come back. TextScanner owns both the stream and the
 * scanner over it; scan_all drains it into Expected records, while scan_error turns the first
 * ScannerError into its message, so tests can compare whole results. Tests that care about state
 * between calls, such as recovery after an error or the one-token lookahead, call next_token,
 * current_token, advance or next_char themselves.
 */
#include "script/compiler/scanner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "script/compiler/compiler_errors.h"

namespace kst::script {
namespace {

// A scanner over a fixed text.
class TextScanner {
public:
    explicit TextScanner(const std::string& text, const std::string& name = "s.ksf")
        : stream_(text), scanner_(stream_, name) {}
    StreamScanner& operator*() { return scanner_; }
    StreamScanner* operator->() { return &scanner_; }

private:
    // Members are initialised in declaration order, so the stream must stay above the scanner that
    // is constructed on it.
    std::istringstream stream_;
    StreamScanner scanner_;
};

struct Expected {
    int32_t code;
    std::string text;
    int32_t line;
    int32_t column;
};

// The end token is part of the result, so expected lists close with code 0 at the column just past
// the text. A ScannerError is not caught here and fails the calling test.
std::vector<Expected> scan_all(const std::string& source) {
    TextScanner scanner(source);
    std::vector<Expected> tokens;
    for (;;) {
        const Token token = scanner->next_token();
        tokens.push_back({token.code, token.text, token.line, token.column});
        if (token.code == token::end) return tokens;
    }
}

// Gives the first error's message, "no error" if the end token comes first, or "no end" after 100
// tokens without either. The cap keeps a scanner that never ends from hanging the test.
std::string scan_error(const std::string& source, const std::string& name = "s.ksf") {
    TextScanner scanner(source, name);
    try {
        for (int i = 0; i < 100; ++i) {
            if (scanner->next_token().code == token::end) return "no error";
        }
    } catch (const ScannerError& error) {
        return error.what();
    }
    return "no end";
}

// EXPECT_EQ on two vectors of Expected needs this operator. It and PrintTo must stay in Expected's
// own namespace, where argument-dependent lookup finds them.
bool operator==(const Expected& a, const Expected& b) {
    return a.code == b.code && a.text == b.text && a.line == b.line && a.column == b.column;
}

// GoogleTest picks this up to print a mismatch; without it the failure would show the struct's raw
// bytes.
void PrintTo(const Expected& e, std::ostream* out) {
    *out << "{" << e.code << ", \"" << e.text << "\", " << e.line << ", " << e.column << "}";
}

TEST(ScannerTest, TokensWithTheirPositions) {
    struct Case {
        std::string source;
        std::vector<Expected> tokens;
    };
    // Codes are plain numbers so that a renumbering fails here. Punctuation such as "(" uses its
    // character value, 40, while names, literals, keywords and comparisons start at 258. A number
    // takes one dot at most and cannot begin with one: "1.2.3" splits into "1.2", "." and "3". A
    // blank splits ":=" into 58 and 270, and comments nest.
    const Case cases[] = {
        {"a:=b", {{258, "a", 1, 1}, {278, ":=", 1, 2}, {258, "b", 1, 4}, {0, "", 1, 5}}},
        {"a : = b", {{258, "a", 1, 1}, {58, ":", 1, 3}, {270, "=", 1, 5}, {258, "b", 1, 7}, {0, "", 1, 8}}},
        {"x<>y<=z>=w",
         {{258, "x", 1, 1},
          {269, "<>", 1, 2},
          {258, "y", 1, 4},
          {272, "<=", 1, 5},
          {258, "z", 1, 7},
          {273, ">=", 1, 8},
          {258, "w", 1, 10},
          {0, "", 1, 11}}},
        {"x< =y>",
         {{258, "x", 1, 1}, {271, "<", 1, 2}, {270, "=", 1, 4}, {258, "y", 1, 5}, {274, ">", 1, 6}, {0, "", 1, 7}}},
        {"12 12.5 12.", {{260, "12", 1, 1}, {260, "12.5", 1, 4}, {260, "12.", 1, 9}, {0, "", 1, 12}}},
        {".5 1.2.3",
         {{46, ".", 1, 1}, {260, "5", 1, 2}, {260, "1.2", 1, 4}, {46, ".", 1, 7}, {260, "3", 1, 8}, {0, "", 1, 9}}},
        {"true false True void this in",
         {{262, "true", 1, 1},
          {262, "false", 1, 6},
          {258, "True", 1, 12},
          {261, "void", 1, 17},
          {268, "this", 1, 22},
          {285, "in", 1, 27},
          {0, "", 1, 29}}},
        {"\n  _x9 %", {{258, "_x9", 2, 3}, {37, "%", 2, 7}, {0, "", 2, 8}}},
        {"/* outer /* inner */ still comment */ x", {{258, "x", 1, 39}, {0, "", 1, 40}}},
        {"a // comment", {{258, "a", 1, 1}, {0, "", 1, 13}}},
        {"(){},;*+-",
         {{40, "(", 1, 1},
          {41, ")", 1, 2},
          {123, "{", 1, 3},
          {125, "}", 1, 4},
          {44, ",", 1, 5},
          {59, ";", 1, 6},
          {42, "*", 1, 7},
          {43, "+", 1, 8},
          {45, "-", 1, 9},
          {0, "", 1, 10}}},
        // The character after "/" is read before the token's position is taken.
        {"a / b", {{258, "a", 1, 1}, {47, "/", 1, 4}, {258, "b", 1, 5}, {0, "", 1, 6}}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_all(c.source), c.tokens) << c.source;
}

TEST(ScannerTest, EveryKeywordHasItsCode) {
    // Both truth values share 262, so a reader of the token has to look at its text to tell them
    // apart.
    const std::pair<const char*, int32_t> keywords[] = {
        {"void", 261},   {"true", 262},   {"false", 262},   {"class", 263}, {"object", 264},
        {"number", 265}, {"string", 266}, {"boolean", 267}, {"this", 268},  {"and", 275},
        {"or", 276},     {"not", 277},    {"if", 279},      {"else", 280},  {"import", 281},
        {"return", 282}, {"while", 283},  {"for", 284},     {"in", 285},
    };
    for (const auto& [text, code] : keywords) EXPECT_EQ(keyword_code(text), code) << text;
    // Lookup is case-sensitive and matches the whole word; -1 means the text is no keyword.
    EXPECT_EQ(keyword_code("While"), -1);
    EXPECT_EQ(keyword_code("iff"), -1);
}

TEST(ScannerTest, StringLiterals) {
    // In the raw literals the scanner sees the backslashes and must decode them; in the ordinary
    // ones C++ has already done so, which puts a real line feed inside the triple-quoted text.
    const std::pair<std::string, std::string> cases[] = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {"''", ""},
        {R"("a\"b\\c\nd\re\tf")", "a\"b\\c\nd\re\tf"},
        {R"('it\'s')", "it's"},
        {"\"\"\"one \"two\"\nthree\"\"\"", "one \"two\"\nthree"},
        // Four quotes in a row close a triple-quoted string after the first.
        {"\"\"\"x\"\"\"\"", "x"},
    };
    for (const auto& [source, text] : cases) {
        TextScanner scanner(source);
        const Token token = scanner->next_token();
        EXPECT_EQ(token.code, token::string_literal) << source;
        EXPECT_EQ(token.text, text) << source;
    }
}

TEST(ScannerTest, ErrorsNameTheSourceAndTheCurrentLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\n#", "s.ksf(2): Unrecognized token"},
        {"a\r\rb", "s.ksf(1): Unrecognized token"},
        {"/* a /* b */", "s.ksf(1): Unexpected end of file - */ expected"},
        {"/* text **/", "s.ksf(1): Unexpected end of file - */ expected"},
        {"\"\"\"abc\"\"", "s.ksf(1): Unexpected end of file - \"\"\" expected"},
        {"'abc", "s.ksf(1): Unexpected end of file - \" expected"},
        {"\"abc\\", "s.ksf(1): Unexpected end of file - \" expected"},
        // The line feed has been counted when the error is raised.
        {"'ab\ncd'", "s.ksf(2): Can't have strings over multiple lines \" expected"},
        {R"("\'")", R"(s.ksf(1): Unrecognized escape sequence "\'")"},
        {R"("\q")", R"(s.ksf(1): Unrecognized escape sequence "\q")"},
    };
    for (const auto& [source, message] : cases) EXPECT_EQ(scan_error(source), message) << source;
    EXPECT_EQ(scan_error("#", ""), "(1): Unrecognized token");
    // Messages are cut at 255 characters. With a 300-character name the cut falls inside the name,
    // so the line number and the text are lost.
    const std::string long_name(300, 'n');
    const std::string text = scan_error("#", long_name);
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text, long_name.substr(0, 255));
}

TEST(ScannerTest, ScanningGoesOnAfterAnError) {
    TextScanner scanner("a # b");
    EXPECT_EQ(scanner->next_token().text, "a");
    // The bad character is consumed before the throw; otherwise the next call would fail on "#"
    // again instead of reaching "b".
    EXPECT_THROW(scanner->next_token(), ScannerError);
    const Token after = scanner->next_token();
    EXPECT_EQ(after.text, "b");
    // The end token repeats however often it is asked for.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scanner->next_token().code, token::end);
}

TEST(ScannerTest, CurrentTokenReadsAheadOnce) {
    TextScanner scanner("a b");
    EXPECT_EQ(scanner->current_token().text, "a");
    // A second look must not consume anything: the token is held until advance.
    EXPECT_EQ(scanner->current_token().text, "a");
    scanner->advance();
    EXPECT_EQ(scanner->current_token().text, "b");
}

TEST(StreamScannerTest, LineEndsAreFolded) {
    // A line feed paired with a carriage return, in either order, reads as one 10. A line end
    // right before the end of the source is dropped and reads as 0. Byte 0xFF must come back as
    // 255, not as a negative number.
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"a\r\nb", {'a', 10, 'b', 0}},
        {"a\n\rb", {'a', 10, 'b', 0}},
        {"a\nb", {'a', 10, 'b', 0}},
        {"a\rb", {'a', 13, 'b', 0}},
        {"a\n", {'a', 0}},
        {"a\r", {'a', 0}},
        {"\xFF", {255, 0}},
    };
    for (const auto& [source, characters] : cases) {
        TextScanner scanner(source);
        std::vector<int> read;
        // Starting at -1 lets the loop begin; the closing 0 is stored before the test stops on it.
        for (int c = -1; c != 0;) read.push_back(c = scanner->next_char());
        EXPECT_EQ(read, characters);
        EXPECT_EQ(scanner->next_char(), 0);
    }
    TextScanner scanner("\n\nx");
    // Two equal line feeds are not a pair, so both count.
    EXPECT_EQ(scanner->next_token().line, 3);
    // A zero byte ends the source.
    EXPECT_EQ(scan_all(std::string("a\0b", 3)), (std::vector<Expected>{{258, "a", 1, 1}, {0, "", 1, 2}}));
}

}  // namespace
}  // namespace kst::script
