# Script mode: writes a C++ source that holds the bytes of INPUT and registers them as resource ID.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.
#include <cstdint>

#include \"platform/resources.h\"

namespace {

alignas(16) const uint8_t resource_bytes[${size} + 1] = {
    ${bytes}0};

const bool registered = (kst::platform::register_resource(${ID}, resource_bytes, ${size}), true);

}  // namespace
")
