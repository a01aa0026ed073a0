#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "script/script_errors.h"

namespace kst::script {

// A script error that left script code: the message and the code position that reading had reached. It is no
// KSError, so the outer activations pass it on and the position stays that of the innermost script code.
class VMError : public KSBaseError {
public:
    VMError(const std::string& message, const uint8_t* position);
    VMError(const VMError&) = default;
    VMError& operator=(const VMError&) = default;
    ~VMError() override;

    // "Out of memory" at the position, made without allocating: memory may still be short while it is raised.
    static VMError out_of_memory(const uint8_t* position) noexcept;

    const uint8_t* position() const noexcept { return position_; }

private:
    // A copy of the error, placed at the position; the message is shared, not copied.
    VMError(const VMError& error, const uint8_t* position) noexcept;

    const uint8_t* position_;
};

// The source line of the instruction that reading had reached at the position: the line of the last opcode byte
// before it, so an error raised by a callee reports the line of its call. -1 when the position lies outside the
// code or no line is known there.
int32_t source_line_at(std::span<const uint8_t> code, std::span<const int32_t> lines, const uint8_t* position);

}  // namespace kst::script
