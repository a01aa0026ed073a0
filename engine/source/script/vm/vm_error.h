#pragma once

#include <cstdint>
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

    const uint8_t* position() const noexcept { return position_; }

private:
    const uint8_t* position_;
};

}  // namespace kst::script
