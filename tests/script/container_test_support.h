#pragma once

#include <string>
#include <vector>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/containers/instance_list.h"
#include "script/idstring.h"
#include "script/script_value.h"
#include "script_test_support.h"

namespace kst::script::testing {

// Calls a member of a script value the way a script does: look the member up, then call it.
ScriptValue call_member(const ScriptValue& object, const char* name, const ArgList& arguments = {});

// The numbers of a list of values, for comparing number contents; non-numbers give NaN.
std::vector<float> numbers_of(const std::vector<ScriptValue>& values);
// The texts of a list of values.
std::vector<std::string> texts_of(const std::vector<ScriptValue>& values);

// How many instances of T are on T's live-instance list.
template <class T>
int live_instances() {
    int count = 0;
    for (T* at = InstanceList<T>::head(); at != nullptr; at = at->next_instance()) ++count;
    return count;
}

// A callable that records each argument list it receives and answers with a fixed or computed result.
struct Recorder {
    std::vector<ArgList> calls;
    ScriptValue function(std::function<ScriptValue(const ArgList&)> answer = nullptr);
};

}  // namespace kst::script::testing
