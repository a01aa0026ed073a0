#include "tool/image/named_failure.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sheetcook {

// A failure's text and the failures and rooms that hold it.
struct FailureText {
    enum class Kind {
        taken_memory,
        slot,
        fixed
    };

    Kind kind;
    std::size_t capacity;
    char* text;
    std::atomic<int> references{0};
    std::atomic<bool> written{false};  // a room's: taken by its first failure
    bool room = false;                 // taken by a FailureRoom, counted in room_bytes while it lives
};

namespace {

// Enough for far more workers failing at once than a machine has cores; beyond them a failure still ends the run,
// with the fixed text below.
constexpr std::size_t slot_count = 256;
char slot_texts[slot_count][NamedFailure::slot_bytes];
FailureText slots[slot_count];
char fixed_words[] = "Out of memory (no room left to say where)";
FailureText fixed_text{FailureText::Kind::fixed, sizeof fixed_words, fixed_words};
std::atomic<std::size_t> room_bytes{0};

void write_pieces(FailureText& to, std::initializer_list<std::string_view> pieces) noexcept {
    std::size_t length = 0;
    for (const std::string_view piece : pieces) {
        const std::size_t count = std::min(piece.size(), to.capacity - 1 - length);
        if (count == 0) continue;  // an empty piece may have no data at all
        std::memcpy(to.text + length, piece.data(), count);
        length += count;
    }
    to.text[length] = '\0';
}

FailureText* made_text(std::size_t capacity) noexcept {
    void* block = std::malloc(sizeof(FailureText) + capacity);
    if (block == nullptr) return nullptr;
    auto* made = new (block)
        FailureText{FailureText::Kind::taken_memory, capacity, static_cast<char*>(block) + sizeof(FailureText)};
    made->references.store(1);
    return made;
}

FailureText* free_slot() noexcept {
    for (std::size_t i = 0; i < slot_count; ++i) {
        int none = 0;
        if (slots[i].references.compare_exchange_strong(none, 1)) {
            slots[i].kind = FailureText::Kind::slot;
            slots[i].capacity = NamedFailure::slot_bytes;
            slots[i].text = slot_texts[i];
            return &slots[i];
        }
    }
    return nullptr;
}

void hold(FailureText* text) noexcept {
    if (text->kind != FailureText::Kind::fixed) text->references.fetch_add(1);
}

void release(FailureText* text) noexcept {
    // Read before the count drops: a slot given back may be taken and written by another thread at once.
    const FailureText::Kind kind = text->kind;
    if (kind == FailureText::Kind::fixed || text->references.fetch_sub(1) != 1) return;
    if (kind == FailureText::Kind::taken_memory) {
        if (text->room) room_bytes.fetch_sub(text->capacity);
        text->~FailureText();
        std::free(text);
    }
    // A slot with no holder is free for the next failure.
}

// Memory if there is some, else the room (when one is given and still free), else a slot, else the fixed text.
FailureText* text_for(FailureText* room, std::initializer_list<std::string_view> pieces) noexcept {
    FailureText* text = made_text(failure_text_bytes(pieces) + 1);
    if (text == nullptr && room != nullptr && !room->written.exchange(true)) {
        hold(room);
        text = room;
    }
    if (text == nullptr) text = free_slot();
    if (text == nullptr) return &fixed_text;
    write_pieces(*text, pieces);
    return text;
}

}  // namespace

// The base gets an empty text, which takes no allocation; what() answers from the text held.
NamedFailure::NamedFailure(std::initializer_list<std::string_view> pieces) noexcept : NamedFailure(nullptr, pieces) {}

NamedFailure::NamedFailure(FailureText* room, std::initializer_list<std::string_view> pieces) noexcept
    : std::runtime_error(""), text_(text_for(room, pieces)) {}

NamedFailure::NamedFailure(const NamedFailure& other) noexcept : std::runtime_error(other), text_(other.text_) {
    hold(text_);
}

NamedFailure& NamedFailure::operator=(const NamedFailure& other) noexcept {
    hold(other.text_);
    release(text_);
    std::runtime_error::operator=(other);
    text_ = other.text_;
    return *this;
}

NamedFailure::~NamedFailure() { release(text_); }

const char* NamedFailure::what() const noexcept { return text_->text; }

std::size_t failure_text_bytes(std::initializer_list<std::string_view> pieces) noexcept {
    std::size_t bytes = 0;
    for (const std::string_view piece : pieces) bytes += piece.size();
    return bytes;
}

NamedFailure failure_of(const std::exception& error, std::string_view owner) noexcept {
    return NamedFailure({error.what(), " (", owner, ")"});
}

FailureRoom::FailureRoom(std::size_t bytes) : text_(made_text(bytes + 1)) {
    if (text_ == nullptr) throw std::bad_alloc();
    text_->room = true;
    room_bytes.fetch_add(text_->capacity);
}

FailureRoom::FailureRoom(const FailureRoom& other) noexcept : text_(other.text_) { hold(text_); }

FailureRoom& FailureRoom::operator=(const FailureRoom& other) noexcept {
    hold(other.text_);
    release(text_);
    text_ = other.text_;
    return *this;
}

FailureRoom::~FailureRoom() { release(text_); }

std::size_t FailureRoom::bytes_held() noexcept { return room_bytes.load(); }

NamedFailure FailureRoom::failure(std::initializer_list<std::string_view> pieces) const noexcept {
    return NamedFailure(text_, pieces);
}

NamedFailure FailureRoom::failure_of(const std::exception& error, std::string_view owner) const noexcept {
    return failure({error.what(), " (", owner, ")"});
}

}  // namespace sheetcook
