#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/compiler/compile.h"

// Compiling test sources under one script name.
namespace kst::script::testing {

inline constexpr const char* script_name = "test.ksf";

// The code of a source that must compile; an empty code (and a test failure naming the errors) when it does not.
CompiledScript compile_ok(std::string_view source);
// The error text of a source that must fail.
std::string compile_errors(std::string_view source);
// The disassembly of a source that must compile, with source lines.
std::string disassembly(std::string_view source);
// Bytes written as hexadecimal pairs separated by spaces.
std::vector<uint8_t> hex_bytes(std::string_view text);

}  // namespace kst::script::testing
