/*
 * Implements the engine's exception classes; an assertion failure carries its expression, file and
 * line both as message text and as separate fields.
 */
#include "core/errors.h"

#include <utility>

namespace kst {

ErrorWithCStack::ErrorWithCStack(const std::string& message) : std::runtime_error(message) {}

ErrorWithCStack::~ErrorWithCStack() = default;

std::string build_assertion_message(std::string expression, std::string file, int32_t line) {
    return "The assertion\n\n  " + expression + "\n\nfailed on line " + std::to_string(line) + " of " + file + ".";
}

// The base is initialised first and its message is built from copies of the strings, so moving
// them into the fields afterwards is harmless.
AssertionException::AssertionException(std::string expression_text, std::string file_name, int32_t line_number)
    : std::logic_error(build_assertion_message(expression_text, file_name, line_number)),
      expression(std::move(expression_text)),
      file(std::move(file_name)),
      line(line_number) {}

AssertionException::~AssertionException() = default;

}  // namespace kst
