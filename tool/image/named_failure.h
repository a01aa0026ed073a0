#pragma once

#include <cstddef>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace sheetcook {

struct FailureText;

// A failure whose text is held outside the exception object, which keeps only a counted reference to it. A catch
// that names the texture, atlas or set a failure was for makes one without allocating where memory has run out (and
// stays out), so that the name still reaches the user instead of a second std::bad_alloc; and the object stays small
// enough that many workers failing at once still fit in the C++ runtime's own storage for exceptions when malloc
// fails too. The text takes memory while there is some, else room set aside before the work: a FailureRoom's, or one
// of the process's slots, each of which holds a longest path with its message. Only a text longer than the room it
// finds is cut.
class NamedFailure : public std::runtime_error {
public:
    // The pieces one after the other.
    explicit NamedFailure(std::initializer_list<std::string_view> pieces) noexcept;
    NamedFailure(const NamedFailure& other) noexcept;
    NamedFailure& operator=(const NamedFailure& other) noexcept;
    ~NamedFailure() override;
    const char* what() const noexcept override;

    // Bytes of text a slot holds: a path of the longest length the system opens and its message around it.
    static constexpr std::size_t slot_bytes = 4096 + 512;

private:
    friend class FailureRoom;
    NamedFailure(FailureText* room, std::initializer_list<std::string_view> pieces) noexcept;

    FailureText* text_;
};

// The bytes of a text made of these pieces.
std::size_t failure_text_bytes(std::initializer_list<std::string_view> pieces) noexcept;

// The failure `error` said of its owner: its text followed by " (<owner>)".
NamedFailure failure_of(const std::exception& error, std::string_view owner) noexcept;

// Room for the text of one failure, taken before the work starts, while memory is there: the first failure made
// through it (or a copy of it) whose text finds no memory of its own is written there. Sized from what it must hold,
// e.g. a slot's text and its owner's name. Copies share the room.
class FailureRoom {
public:
    explicit FailureRoom(std::size_t bytes);
    FailureRoom(const FailureRoom& other) noexcept;
    FailureRoom& operator=(const FailureRoom& other) noexcept;
    ~FailureRoom();

    NamedFailure failure(std::initializer_list<std::string_view> pieces) const noexcept;
    NamedFailure failure_of(const std::exception& error, std::string_view owner) const noexcept;

    // The bytes of text the rooms of the process hold now (a room's text lives on while a failure written there
    // does).
    static std::size_t bytes_held() noexcept;

private:
    FailureText* text_;
};

}  // namespace sheetcook
