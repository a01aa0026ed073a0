/*
 * Helpers for the container tests that call script members, turn values into comparable numbers or
 * texts, and record callback arguments.
 */
#include "container_test_support.h"

#include <cmath>
#include <limits>

namespace kst::script::testing {

ScriptValue call_member(const ScriptValue& object, const char* name, const ArgList& arguments) {
    const ScriptValue member = object.get_member(idstring(name), true);
    return member.call(arguments);
}

std::vector<float> numbers_of(const std::vector<ScriptValue>& values) {
    std::vector<float> result;
    for (const ScriptValue& value : values) {
        // NaN compares unequal even to itself, so a stray non-number fails any comparison of the
        // result.
        result.push_back(ClassNumber::is_number(value) ? value.to_number() : std::numeric_limits<float>::quiet_NaN());
    }
    return result;
}

std::vector<std::string> texts_of(const std::vector<ScriptValue>& values) {
    std::vector<std::string> result;
    for (const ScriptValue& value : values) result.push_back(value.to_string());
    return result;
}

ScriptValue Recorder::function(std::function<ScriptValue(const ArgList&)> answer) {
    // The callable keeps a pointer to this Recorder, which must therefore outlive it; answer is
    // copied in.
    return TestFunctionClass::make([this, answer](const ArgList& arguments) {
        calls.push_back(arguments);
        return answer ? answer(arguments) : ScriptValue();
    });
}

}  // namespace kst::script::testing
