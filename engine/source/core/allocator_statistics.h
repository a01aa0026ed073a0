#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace kst {

// Stream manipulator: fixed notation with `precision` decimals; with a positive `integer_digits`, a field of
// precision + integer_digits + 1 characters filled with '0'.
struct FixedFormat {
    int32_t precision;
    int32_t integer_digits;
};

inline FixedFormat write_fixed_format(int32_t precision, int32_t integer_digits) {
    return FixedFormat{precision, integer_digits};
}

std::ostream& operator<<(std::ostream& out, const FixedFormat& format);

// A byte count for a 9-character column of the allocator reports, in the largest of GB, MB, KB and B
// (at most `largest_unit`, at least `smallest_unit`) that keeps the number at or above 1: "  1.54 KB".
std::string format_byte_size(int64_t value, int32_t smallest_unit, int32_t largest_unit);

// The form every allocator report uses.
inline std::string format_report_bytes(int64_t value) { return format_byte_size(value, 1, 1000000000); }

}  // namespace kst
