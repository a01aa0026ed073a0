#pragma once

#include <string>

#include "core/vector_math.h"

namespace kst::script {

// printf formatting in the C locale, whatever locale the process runs in; the text is complete however long.
std::string format_c_locale(const char* format, ...) __attribute__((format(printf, 1, 2)));

// sscanf(text, "%f %f %f") in the C locale: stores the numbers it reads into x, y and z in turn, leaves the
// others, and returns how many it read.
int scan_vector3_c_locale(const std::string& text, Vector3& out);

}  // namespace kst::script
