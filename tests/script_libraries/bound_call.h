#pragma once

// Helpers for calling script members of native objects through the binding layer, as compiled scripts do.

#include <string>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/library.h"
#include "script/script_errors.h"
#include "script/script_value.h"
#include "tests/support/error_text.h"

namespace kst::script::bound_call {

inline ScriptValue num(float value) { return ClassNumber::make_value(value); }
inline ScriptValue str(const std::string& text) { return ClassString::make_value(text); }
inline ScriptValue boolean(bool value) { return ClassBoolean::make_value(value); }

// The bound member value of an object.
inline ScriptValue member(LibraryHelper& object, const std::string& name) {
    return object.to_script_value().get_member(idstring(name), true);
}

// Calls the member of the object with the arguments.
inline ScriptValue call(LibraryHelper& object, const std::string& name, const ArgList& arguments = {}) {
    return member(object, name).call(arguments);
}

using kst::testing::error_of;

}  // namespace kst::script::bound_call
