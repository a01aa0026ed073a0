/*
 * Turns byte counts into aligned report text: format_byte_size picks a decimal unit, scales the
 * value to it, and derives the decimals and padding from the scaled amount.
 */
#include "core/allocator_statistics.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace kst {

std::ostream& operator<<(std::ostream& out, const FixedFormat& format) {
    out << std::fixed << std::setprecision(format.precision);
    if (format.integer_digits > 0) {
        out << std::setw(format.precision + format.integer_digits + 1) << std::setfill('0');
    }
    return out;
}

namespace {

struct ByteUnit {
    int64_t size;
    const char* name;
};

constexpr ByteUnit byte_units[] = {{1000000000, "GB"}, {1000000, "MB"}, {1000, "KB"}, {1, " B"}};
constexpr int unit_count = sizeof byte_units / sizeof byte_units[0];

}  // namespace

std::string format_byte_size(int64_t value, int32_t smallest_unit, int32_t largest_unit) {
    int chosen = -1;
    for (int i = 0; i < unit_count; ++i) {
        const int64_t unit = byte_units[i].size;
        if (unit > largest_unit) continue;
        // True when the next unit is below smallest_unit, so this one is taken even for a
        // fraction: 500 with a smallest unit of 1000 gives 0.50 KB.
        const bool smaller_too_small = i + 1 < unit_count && byte_units[i + 1].size < smallest_unit;
        if (value >= unit || unit == 1 || smaller_too_small) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) return std::string();

    const int64_t unit = byte_units[chosen].size;
    float amount = static_cast<float>(value) / static_cast<float>(unit);
    // Whole division truncates: 999999 bytes become 999 KB, where rounding 999.999 would print
    // 1000 and widen the column.
    if (amount > 100.0f) amount = static_cast<float>(value / unit);

    int decimals = 0;
    if (unit != 1) decimals = amount < 10.0f ? 2 : (amount < 100.0f ? 1 : 0);
    const int integer_digits = amount >= 100.0f ? 3 : (amount >= 10.0f ? 2 : 1);

    std::ostringstream text;
    text.imbue(std::locale::classic());  // a global locale must not change the report
    // The -1 sets no field width, so spaces pad by hand: 1540 gives two spaces, then 1.54.
    text << std::string(static_cast<size_t>(3 - integer_digits), ' ') << write_fixed_format(decimals, -1) << amount;
    text << (decimals == 0 ? "    " : (decimals == 1 ? "  " : " ")) << byte_units[chosen].name;
    return text.str();
}

}  // namespace kst
