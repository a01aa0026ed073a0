#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kst {

// The engine's general error; subsystems derive their own error classes from it without adding data.
class ErrorWithCStack : public std::runtime_error {
public:
    explicit ErrorWithCStack(const std::string& message);
    ErrorWithCStack(const ErrorWithCStack&) = default;
    ErrorWithCStack& operator=(const ErrorWithCStack&) = default;
    ~ErrorWithCStack() override;
};

std::string build_assertion_message(std::string expression, std::string file, int32_t line);

// A failed assertion with its place in the source.
class AssertionException : public std::logic_error {
public:
    AssertionException(std::string expression, std::string file, int32_t line);
    ~AssertionException() override;

    std::string expression;
    std::string file;
    int32_t line;
};

}  // namespace kst

// Checks an invariant in every build; a failure throws kst::AssertionException naming the expression and place.
#define KST_ASSERT(expression)                                                               \
    do {                                                                                     \
        if (!(expression)) throw ::kst::AssertionException(#expression, __FILE__, __LINE__); \
    } while (false)
