#include "core/number_format.h"

#include <locale>
#include <sstream>

namespace kst {

namespace {

// Numbers are written the same way whatever locale the process runs in.
template <typename Number>
std::string stream_text(Number value) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

}  // namespace

std::string to_string_int(int32_t value) { return stream_text(value); }

std::string to_string_double(double value) { return stream_text(value); }

std::string int_to_text(int32_t value) {
    // The magnitude in unsigned arithmetic, so that the most negative value has one too.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::string text;
    text.reserve(static_cast<std::size_t>(count) + 1);
    if (value < 0) text.push_back('-');
    while (count > 0) text.push_back(digits[--count]);
    return text;
}

}  // namespace kst
