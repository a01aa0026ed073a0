#pragma once

#include <exception>
#include <string>

namespace kst::testing {

// The message of the exception the action throws, "(no error)" when it throws none; for tables of failing calls
// and their expected messages.
template <class Action>
std::string error_of(Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace kst::testing
