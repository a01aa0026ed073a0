#include "core/sqrt_table.h"

#include <bit>

namespace kst {

namespace {

// Nearest integer to the square root of n, by Newton steps from a guess at or above the root. A square
// root never lies exactly halfway between two integers of this size, so rounding has no ties.
constexpr uint64_t rounded_root(uint64_t n, uint64_t guess) {
    uint64_t root = guess;
    for (;;) {
        const uint64_t next = (root + n / root) / 2;
        if (next >= root) break;
        root = next;
    }
    if (n - root * root > root) ++root;
    return root;
}

// The table is built by the compiler in exact integer arithmetic: each entry equals the mantissa of the
// correctly rounded float root, as the processor's square root gives it.
constexpr FastSqrtTable build_table() {
    FastSqrtTable table{};
    // For a mantissa m (hidden bit included) the float is m / 2^23 in [1, 2); its root scaled by 2^23 is
    // sqrt(m * 2^23). For twice that float the scaled root is sqrt(m * 2^24).
    uint64_t low_root = uint64_t{1} << 24;
    uint64_t high_root = uint64_t{1} << 25;
    for (uint32_t k = 0; k < 32768; ++k) {
        const uint64_t mantissa = uint64_t{k | 0x8000u} << 8;
        // Consecutive roots grow by less than 256, so the last root plus 512 is a guess above the next.
        low_root = rounded_root(mantissa << 23, low_root + 512);
        high_root = rounded_root(mantissa << 24, high_root + 512);
        table[k] = static_cast<uint32_t>(low_root) & 0x7FFFFFu;
        table[32768 + k] = static_cast<uint32_t>(high_root) & 0x7FFFFFu;
    }
    return table;
}

constexpr FastSqrtTable sqrt_table = build_table();

}  // namespace

const FastSqrtTable& fast_sqrt_table() { return sqrt_table; }

float fast_sqrt(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t halved = ((bits - 0x3F800000u) >> 1) + 0x3F800000u;
    return std::bit_cast<float>((halved & 0x7F800000u) | sqrt_table[(halved >> 7) & 0xFFFFu]);
}

void init_fast_sqrt_table() {}

}  // namespace kst
