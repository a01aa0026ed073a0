#include "tool/image/named_failure.h"

#include <algorithm>
#include <cstring>

namespace sheetcook {

// The base gets an empty text, which takes no allocation; what() answers from the object's own buffer.
NamedFailure::NamedFailure(std::initializer_list<std::string_view> pieces) noexcept : std::runtime_error("") {
    std::size_t length = 0;
    for (const std::string_view piece : pieces) {
        const std::size_t count = std::min(piece.size(), sizeof text_ - 1 - length);
        if (count == 0) continue;  // an empty piece may have no data at all
        std::memcpy(text_ + length, piece.data(), count);
        length += count;
    }
    text_[length] = '\0';
}

NamedFailure failure_of(const std::exception& error, std::string_view owner) noexcept {
    return NamedFailure({error.what(), " (", owner, ")"});
}

}  // namespace sheetcook
