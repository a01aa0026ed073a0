/*
 * Prints and scans numbers with the calling thread switched to the C locale, so the decimal
 * separator is a point whatever locale the application uses. Both functions hold a CLocaleScope
 * until they return.
 */
#include "script/libraries/math_text.h"

#include <locale.h>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kst::script {

namespace {

// Switches the calling thread to the C locale while it lives.
class CLocaleScope {
public:
    // uselocale returns the thread's former locale, which the destructor puts back; other threads
    // are unaffected.
    CLocaleScope() : previous_(uselocale(c_locale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t c_locale() {
        // Made once and kept for all later scopes.
        static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return locale;
    }

    locale_t previous_;
};

}  // namespace

std::string format_c_locale(const char* format, ...) {
    const CLocaleScope scope;
    va_list arguments;
    va_start(arguments, format);
    // Measuring uses up a va_list, so it gets a copy and the printing pass keeps the original.
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(arguments);
    return text;
}

int scan_vector3_c_locale(const std::string& text, Vector3& out) {
    const CLocaleScope scope;
    const int read = std::sscanf(text.c_str(), "%f %f %f", &out.x, &out.y, &out.z);
    // Empty text makes sscanf return EOF, which is negative; callers get 0 instead.
    return read < 0 ? 0 : read;
}

}  // namespace kst::script
