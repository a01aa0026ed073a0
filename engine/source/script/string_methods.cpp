/*
 * Carries out the method calls that scripts make on strings. The dispatcher run_method picks the
 * operation by name, checks its arguments and wraps the native result as a script value, while the
 * string_text functions do the text work on plain character data. Positions and lengths are
 * counted in 16-bit units, one per character, whereas searches such as contains and replace
 * compare bytes. Operations that build longer text, such as next, format and replace, measure it
 * against ClassString::max_result_length() first, and a call that breaks a rule ends in an
 * exception.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/strings.h"
#include "core/text_codecs.h"
#include "core/utf8.h"
#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/number_conversion.h"
#include "script/script_errors.h"

namespace kst::script {

namespace {

// Sets a lower bound only: arguments beyond count pass without complaint.
void require_arguments(const ArgList& arguments, size_t count, idstring method) {
    if (arguments.size() < count) throw KSError("To few arguments to: <string>." + method.str());
}

// Spelled out so that the answer depends neither on the locale nor on the signedness of char, as
// it could with the C function isspace.
bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit_byte(char c) { return c >= '0' && c <= '9'; }

// Throws on every call, which lets format go on after its checks as if they had returned.
void format_error() { throw KSError("String formatting error."); }

// Widths and precisions beyond this are refused rather than filling memory with padding.
constexpr int32_t max_format_field = 65535;

}  // namespace

namespace string_text {

// Decodes UTF-8 without rejecting anything. Continuation bytes are not checked, and a byte that
// cannot start a sequence (0x80 to 0xBF, or 0xF8 and above) becomes a unit of its own value. Each
// sequence gives exactly one unit, which is what lets substring and index count characters.
// Reading ends at the first zero byte.
std::u16string to_utf16_units(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead == 0) break;
        size_t length = 1;
        uint32_t code = lead;
        if (lead >= 0xC0 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            code = lead & 0x07u;
        }
        ++i;
        // A sequence cut short by the end of the text or by a zero byte yields the bits gathered
        // so far; the zero byte is left for the outer loop to stop on.
        for (size_t k = 1; k < length && i < text.size() && text[i] != '\0'; ++k, ++i) {
            // For "é", bytes C3 A9, the lead leaves 3 and this step gives (3 << 6) | 0x29 = 0xE9.
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
        }
        // No surrogate pairs are made: a four-byte character keeps its low 16 bits, so U+1F600
        // becomes the single unit 0xF600.
        units.push_back(static_cast<char16_t>(code & 0xFFFFu));
    }
    return units;
}

std::string from_utf16_units(std::u16string_view units) {
    // Measured before anything is copied: a byte that is no character comes back as two.
    size_t length = 0;
    for (char16_t unit : units) {
        if (unit == 0) break;
        // A 16-bit unit needs at most three bytes in UTF-8. These sizes have to agree with what
        // utf8_encode writes below, or the length check would measure the wrong text.
        length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    if (length > ClassString::max_result_length()) throw KSError("String substring too long");
    std::string text;
    text.reserve(length);
    for (char16_t unit : units) {
        if (unit == 0) break;
        uint8_t bytes[4];
        const uint8_t* end = utf8_encode(unit, bytes);
        text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
    }
    return text;
}

// Decimal notation only: sign, digits, optional fraction, optional exponent. Locale-independent, and the
// same on every platform (no hexadecimal, infinity or NaN spellings).
std::optional<float> scan_number(std::string_view text) {
    // Blanks and the sign are consumed by hand because std::from_chars accepts neither leading
    // white space nor a '+'. Whatever follows the number is ignored, so "12abc" gives 12.
    size_t i = 0;
    while (i < text.size() && is_space_byte(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t start = i;
    size_t digits = 0;
    while (i < text.size() && is_digit_byte(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit_byte(text[i])) ++i, ++digits;
    }
    // Digits on either side of the point are enough: ".5" and "5." are numbers, while "." and "-"
    // are not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is looked at through a second index and taken only when a digit follows. In
        // "2e+" the first index stays on the 'e' and the result is 2.
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && is_digit_byte(text[j])) {
            while (j < text.size() && is_digit_byte(text[j])) ++j;
            i = j;
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(text.data() + start, text.data() + i, value);
    // On a range error from_chars leaves value unmodified, so the result has to be set here.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero, as the C conversion does.
        const std::string_view digits_text = text.substr(start, i - start);
        const size_t exponent_at = digits_text.find_first_of("eE");
        const bool tiny = exponent_at != std::string_view::npos && exponent_at + 1 < digits_text.size() &&
                          digits_text[exponent_at + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    const float number = static_cast<float>(value);
    return negative ? -number : number;
}

// Gives the successor of a text, counting like an odometer in which each digit or letter stays in
// its own range: "a9" becomes "b0" and "az" becomes "ba". Only the end of the text changes, and an
// empty text starts the sequence at "0".
std::string next(std::string_view text) {
    if (text.empty()) return "0";
    // Trailing '9', 'z' and 'Z' carry; the byte before them is raised when it is a digit or a letter, and
    // otherwise the successor is one byte longer. It is measured before anything is copied.
    size_t carried = text.size();
    while (carried > 0 && (text[carried - 1] == '9' || text[carried - 1] == 'z' || text[carried - 1] == 'Z')) {
        --carried;
    }
    const char before = carried > 0 ? text[carried - 1] : '\0';
    const bool raised = is_digit_byte(before) || (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z');
    if (!raised && text.size() >= ClassString::max_result_length()) throw KSError("String successor too long");
    std::string result(text);
    for (size_t k = carried; k < result.size(); ++k) {
        result[k] = result[k] == '9' ? '0' : result[k] == 'z' ? 'a' : 'A';
    }
    if (raised) {
        // The carry loop stopped at this byte, so it is not '9', 'z' or 'Z', and raising it cannot
        // leave its range.
        ++result[carried - 1];
        return result;
    }
    const char last = result.back();
    // The added character follows the kind of the last one after the carry: "zz" gives "aaa", "Zz"
    // gives "Aaa" and "99" gives "000". After any other byte a '0' is added, so "a-" becomes
    // "a-0".
    result.push_back(last == 'a' ? 'a' : last == 'A' ? 'A' : '0');
    return result;
}

std::string strip(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Text made of blanks alone has no first character to keep, and substr would throw if it were
    // given npos.
    if (first == std::string_view::npos) return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string to_upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

namespace {

// A character that is not a hexadecimal digit counts as 0 instead of raising an error, so from_hex
// accepts any text.
uint32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;
}

}  // namespace

// Each pair of digits makes one byte. With an odd length the last digit is the high half of its
// byte: "414" gives 0x41 and 0x40.
std::string from_hex(std::string_view text) {
    std::string result;
    result.reserve(text.size() / 2 + 1);
    for (size_t i = 0; i < text.size(); i += 2) {
        const uint32_t hi = hex_digit(text[i]);
        const uint32_t lo = i + 1 < text.size() ? hex_digit(text[i + 1]) : 0;
        result.push_back(static_cast<char>(hi * 16 + lo));
    }
    return result;
}

// A small state machine over the format: 0 is literal text, 1 is just after '%', 2 is reading the
// width and 3 the precision. Fields take the arguments in order, and surplus arguments are
// ignored. Precision starts at 0 and affects only 'f', so "%f" with 2.75 gives "3", and "%6.2f"
// gives "  2.75".
std::string format(std::string_view format_text, const ArgList& arguments) {
    std::string out;
    // Literal text, "%%" and fields alike are measured before they are added.
    const auto append = [&out](std::string_view piece) {
        // The output never exceeds the cap, so this subtraction cannot wrap around, as adding the
        // two sizes might.
        if (piece.size() > ClassString::max_result_length() - out.size()) throw KSError("String formatting too long");
        out += piece;
    };
    size_t next_argument = 0;
    int state = 0;
    int32_t width = 0;
    int32_t precision = 0;
    bool left = false;
    // The format ends at its first zero byte.
    const std::string_view format_view = format_text.substr(0, format_text.find('\0'));
    for (size_t at = 0; at < format_view.size(); ++at) {
        const char c = format_view[at];
        if (state == 0) {
            if (c == '%') {
                state = 1;
            } else {
                // The literal text up to the next '%' goes in one piece.
                const size_t end = std::min(format_view.find('%', at), format_view.size());
                append(format_view.substr(at, end - at));
                // The loop's own increment then lands on the '%' or on the end of the format.
                at = end - 1;
            }
            continue;
        }
        if (c == 'f' || c == 'd' || c == 's' || c == 'i') {
            if (next_argument >= arguments.size()) format_error();
            const ScriptValue& argument = arguments[next_argument++];
            std::string field;
            if (c == 's') {
                field = argument.to_string();
            } else if (c == 'f') {
                const double number = static_cast<double>(argument.to_number());
                // The first call only measures. The buffer gets one extra byte for the terminating
                // zero, which the final resize cuts off again.
                const int length = std::snprintf(nullptr, 0, "%.*f", precision, number);
                field.resize(static_cast<size_t>(length) + 1);
                std::snprintf(field.data(), field.size(), "%.*f", precision, number);
                field.resize(static_cast<size_t>(length));
            } else {
                field = std::to_string(trunc_to_i32(argument.to_number()));
            }
            // The width counts bytes, not characters, and a longer field is never cut.
            const size_t wanted = static_cast<size_t>(width);
            if (field.size() < wanted) {
                const std::string padding(wanted - field.size(), ' ');
                field = left ? field + padding : padding + field;
            }
            append(field);
            // Every field starts from the defaults; otherwise a width or '-' would carry over into
            // the next one.
            width = 0;
            precision = 0;
            left = false;
            state = 0;
            continue;
        }
        const bool digit = is_digit_byte(c);
        const int32_t d = c - '0';
        if (state == 1) {
            if (c == '-') {
                left = true;
                state = 2;
            } else if (digit) {
                width = d;
                state = 2;
            } else if (c == '.') {
                state = 3;
            } else if (c == '%') {
                append("%");
                state = 0;
            } else {
                format_error();
            }
        } else if (state == 2) {
            if (digit) {
                width = width * 10 + d;
                // Checking after each digit also prevents overflow: the width was at most 65535
                // before, so it is at most 655359 here.
                if (width > max_format_field) format_error();
            } else if (c == '.') {
                state = 3;
            } else {
                format_error();
            }
        } else {
            if (digit) {
                precision = precision * 10 + d;
                if (precision > max_format_field) format_error();
            } else {
                format_error();
            }
        }
    }
    return out;
}

}  // namespace string_text

// Replaces each match of a pattern in which the first '*' stands for any run of bytes, as short as
// possible. With the pattern "<*>" and the replacement "X", "a<b>c" becomes "aXc". A string is
// inserted as it is; another value is called with the text under the '*', and its result is
// converted to a string. Inserted text is not searched again.
ScriptValue ClassString::replace(const std::string& text, const ArgList& arguments) {
    require_arguments(arguments, 2, replace_);
    const std::string pattern = arguments[0].to_string();
    std::string prefix = pattern;
    std::string suffix;
    const size_t star = pattern.find('*');
    if (star != std::string::npos) {
        prefix = pattern.substr(0, star);
        suffix = pattern.substr(star + 1);
    }
    // At least one part must have a length, since the search position would otherwise stop
    // advancing and the loop would not end.
    if (prefix.empty() && suffix.empty()) throw_error("Empty pattern");
    const ScriptValue replacement = arguments[1];
    const bool literal = is_string(replacement);
    const std::string literal_text = literal ? replacement.to_string() : std::string();

    std::string out;
    // Every piece is measured before it is added, so a result past the cap fails before it fills memory.
    const auto append = [&out](std::string_view piece) {
        if (piece.size() > max_result_length() - out.size()) throw_error("String replacement too long");
        out += piece;
    };
    const std::string_view whole(text);
    size_t position = 0;
    for (;;) {
        const size_t s = text.find(prefix, position);
        if (s == std::string::npos) {
            append(whole.substr(position));
            break;
        }
        append(whole.substr(position, s - position));
        const size_t after_prefix = s + prefix.size();
        // An empty suffix is found at once, so without a '*', or with one at the end of the
        // pattern, the captured text is empty.
        const size_t e = text.find(suffix, after_prefix);
        // With no suffix left, no later prefix can match either, so the rest is copied unchanged.
        if (e == std::string::npos) {
            append(prefix);
            append(whole.substr(after_prefix));
            break;
        }
        if (literal) {
            append(literal_text);
        } else {
            // A fresh argument list per call: the callback may itself run replace.
            const ArgList call_arguments{make_value(text.substr(after_prefix, e - after_prefix))};
            append(replacement.call(call_arguments).to_string());
        }
        position = e + suffix.size();
    }
    return make_value(out);
}

// Tests the method name against each known one in turn. The last line takes whatever name is left
// and decodes hexadecimal, so a new method needs its branch before it.
ScriptValue ClassString::run_method(const std::string& text, idstring method, const ArgList& arguments) {
    if (method == substring_) {
        if (arguments.size() != 1 && arguments.size() != 2) throw_error("substring requires 1 or two arguments");
        const std::u16string units = string_text::to_utf16_units(text);
        const int32_t start = trunc_to_i32(arguments[0].to_number());
        if (start < 0) throw std::out_of_range("substring position out of range");
        // A start past the end is clamped and gives an empty string; only a negative start is an
        // error.
        const size_t from = std::min(static_cast<size_t>(start), units.size());
        size_t count = std::u16string::npos;
        if (arguments.size() == 2) {
            const int32_t wanted = trunc_to_i32(arguments[1].to_number());
            // A negative count keeps npos, which means everything up to the end.
            if (wanted >= 0) count = static_cast<size_t>(wanted);
        }
        return make_value(string_text::from_utf16_units(units.substr(from, count)));
    }
    if (method == contains_) {
        require_arguments(arguments, 1, method);
        return ClassBoolean::make_value(text.find(arguments[0].to_string()) != std::string::npos);
    }
    if (method == index_) {
        require_arguments(arguments, 1, method);
        const std::u16string units = string_text::to_utf16_units(text);
        const size_t at = units.find(string_text::to_utf16_units(arguments[0].to_string()));
        // The position is in units, to match substring: in "héllo" the first "l" is at 2, although
        // its byte offset is 3.
        return ClassNumber::make_value(at == std::u16string::npos ? -1.0f : static_cast<float>(at));
    }
    if (method == beginswith_) {
        require_arguments(arguments, 1, method);
        const std::string start = arguments[0].to_string();
        return ClassBoolean::make_value(start.size() <= text.size() && text.compare(0, start.size(), start) == 0);
    }
    if (method == endswith_) {
        require_arguments(arguments, 1, method);
        const std::string end = arguments[0].to_string();
        // The size test must come first, because the unsigned subtraction after it would wrap for
        // an ending longer than the text.
        return ClassBoolean::make_value(end.size() <= text.size() &&
                                        text.compare(text.size() - end.size(), end.size(), end) == 0);
    }
    if (method == strip_) return make_value(string_text::strip(text));
    if (method == next_) return make_value(string_text::next(text));
    if (method == format_) return make_value(string_text::format(text, arguments));
    if (method == replace_) return replace(text, arguments);
    if (method == xor_) {
        require_arguments(arguments, 1, method);
        return make_value(kst::xor_with_key(text, arguments[0].to_string()));
    }
    if (method == whiteout_) {
        if (text.size() > max_result_length() / 4) throw_error("String whiteout too long");
        return make_value(kst::whitespace_encode(text));
    }
    if (method == whitein_) return make_value(kst::whitespace_decode(text));
    if (method == toupper_) return make_value(string_text::to_upper(text));
    if (method == tolower_) return make_value(kst::to_lower(text));
    if (method == tohex_) {
        // Hexadecimal takes two characters per byte. Dividing the cap avoids the overflow that
        // doubling the size could cause.
        if (text.size() > max_result_length() / 2) throw_error("String hex conversion too long");
        return make_value(kst::hex_encode(text));
    }
    return make_value(string_text::from_hex(text));
}

}  // namespace kst::script
