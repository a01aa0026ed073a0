#pragma once

#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace sheetcook {

// A failure whose text is kept in the object itself. A catch that names the texture, atlas or set a failure was for
// makes one without allocating, so that where memory has run out (and stays out) the name still reaches the user
// instead of a second std::bad_alloc. A text longer than the object holds is cut.
class NamedFailure : public std::runtime_error {
public:
    // The pieces one after the other.
    explicit NamedFailure(std::initializer_list<std::string_view> pieces) noexcept;
    const char* what() const noexcept override { return text_; }

private:
    char text_[4096];
};

// The failure `error` said of its owner: its text followed by " (<owner>)".
NamedFailure failure_of(const std::exception& error, std::string_view owner) noexcept;

}  // namespace sheetcook
