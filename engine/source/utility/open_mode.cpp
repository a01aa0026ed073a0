/*
 * Turns mode letters, in whatever order they stand, into flags and then into access bits and a
 * disposition for opening a file.
 */
#include "utility/open_mode.h"

#include "platform/file_constants.h"

namespace kst {

OpenMode OpenMode::parse(const std::string& mode) {
    OpenMode parsed;
    parsed.read = mode.find('r') != std::string::npos;
    parsed.write = mode.find('w') != std::string::npos;
    parsed.append = mode.find('a') != std::string::npos;
    parsed.update = mode.find('+') != std::string::npos;
    parsed.cached = mode.find('c') != std::string::npos;
    return parsed;
}

uint32_t OpenMode::access() const {
    uint32_t bits = 0;
    if (read || update) bits |= platform::file::generic_read;
    if (write || append || update) bits |= platform::file::generic_write;
    return bits;
}

// The order decides mixed modes: "r+" and "rw" need an existing file, while "w+" creates one. "+"
// alone gives both access bits but disposition 0.
uint32_t OpenMode::disposition() const {
    if (read) return platform::file::open_existing;
    if (write) return platform::file::create_always;
    if (append) return platform::file::open_always;
    return 0;
}

}  // namespace kst
