#pragma once

#include <string>

#include "script/library.h"
#include "script/script_value.h"

namespace kst::testing {

// The type name of an object's bound member: the class name, a point and the member's signature.
inline std::string member_type_name(script::LibraryHelper& object, const char* name) {
    return object.to_script_value().get_member(script::idstring(name), true).type_name();
}

}  // namespace kst::testing
