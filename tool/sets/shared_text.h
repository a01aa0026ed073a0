#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace sheetcook {

// A text that the copies of a record share: a category or an autofill folder named once in the set definitions
// reaches every set below it, every texture of those sets and every atlas baked from them, without being copied
// for each. The text never changes once made; copies may be handed between threads.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text)  // NOLINT: a text is taken where one is given
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT

    const std::string& str() const { return text_ ? *text_ : empty_text(); }
    operator const std::string&() const { return str(); }  // NOLINT
    bool empty() const { return str().empty(); }
    std::size_t size() const { return str().size(); }

    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    static const std::string& empty_text() {
        static const std::string empty;
        return empty;
    }

    std::shared_ptr<const std::string> text_;
};

}  // namespace sheetcook
