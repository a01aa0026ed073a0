#include "xml_test_support.h"

#include <exception>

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

}  // namespace kst::test
