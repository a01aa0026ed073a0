/*
 * Builds script errors that carry a code position, and maps such a position back to a source line
 * through a table with one entry per code byte.
 */
#include "script/vm/vm_error.h"

namespace kst::script {

VMError::VMError(const std::string& message, const uint8_t* position) : KSBaseError(message), position_(position) {}

VMError::VMError(const VMError& error, const uint8_t* position) noexcept : KSBaseError(error), position_(position) {}

VMError::~VMError() = default;

namespace {

// Made at start-up, while memory is to be had; its copies share the message.
const VMError out_of_memory_error("Out of memory", nullptr);

}  // namespace

VMError VMError::out_of_memory(const uint8_t* position) noexcept { return VMError(out_of_memory_error, position); }

int32_t source_line_at(std::span<const uint8_t> code, std::span<const int32_t> lines, const uint8_t* position) {
    // Compared as integers, because a null position or one from another buffer has no defined
    // pointer order against this code.
    const auto address = reinterpret_cast<uintptr_t>(position);
    const auto first = reinterpret_cast<uintptr_t>(code.data());
    if (lines.size() != code.size() || address <= first || address > first + code.size()) return -1;
    // Starts at the byte before the position: with lines {7, -1, -1, 9} and a position 3 bytes in,
    // entries 2, 1 and 0 are tried, giving 7, not 9.
    for (size_t at = address - first; at-- > 0;) {
        if (lines[at] >= 0) return lines[at];
    }
    return -1;
}

}  // namespace kst::script
