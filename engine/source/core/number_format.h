#pragma once

#include <cstdint>
#include <string>

namespace kst {

// The decimal text a default string stream writes ("-12", "0").
std::string to_string_int(int32_t value);

// The text a default string stream writes: 6 significant digits, general notation ("0.1", "1e+20").
std::string to_string_double(double value);

// "-" and the digits of the magnitude for a negative value, the digits alone otherwise.
std::string int_to_text(int32_t value);

}  // namespace kst
