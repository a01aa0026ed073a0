/*
 * Runs XML reads for tests, turning a raised std::exception into its message and measuring the
 * bytes a filled document keeps.
 */
#include "xml_test_support.h"

#include <exception>
#include <memory>

#include "core/global_allocation.h"

namespace kst::test {

std::string parse_error_of(const std::string& text) {
    XMLDocument document;
    try {
        document.parse_text(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

int64_t bytes_held_after(const std::function<void(XMLDocument&)>& read, std::string& message) {
    message = "no error";
    const int64_t before = global_bytes_in_use();
    // Leaves before read is called, so message stays "no error" here.
    if (before < 0) return -1;
    // Allocated after the first count, so the XMLDocument object itself is part of the result.
    auto document = std::make_unique<XMLDocument>();
    try {
        read(*document);
    } catch (const std::exception& e) {
        message = e.what();
    }
    return global_bytes_in_use() - before;
}

}  // namespace kst::test
