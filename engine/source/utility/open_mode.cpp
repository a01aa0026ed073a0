#include "utility/open_mode.h"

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

}  // namespace kst
