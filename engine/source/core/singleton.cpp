/*
 * Stops the process with a message naming the type when a singleton rule is broken, and numbers
 * IdTagged objects, copies included, from one shared counter.
 */
#include "core/singleton.h"

#include <cxxabi.h>

#include <cstdio>

namespace kst::detail {

namespace {

[[noreturn]] void stop_naming(const char* what, const std::type_info& type) noexcept {
    int status = 0;
    // The demangled text is allocated by the runtime and not freed, since the process ends here.
    // When demangling fails, the raw type name is printed instead.
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    char line[512];
    std::snprintf(line, sizeof line, "%s: %s", what, status == 0 && readable != nullptr ? readable : type.name());
    platform::fatal_stop(line);
}

}  // namespace

void stop_on_second_singleton(const std::type_info& type) noexcept {
    stop_naming("a second instance of a singleton was constructed", type);
}

void stop_on_missing_singleton(const std::type_info& type) noexcept {
    stop_naming("a singleton was used before its instance was constructed", type);
}

}  // namespace kst::detail

namespace st {

namespace {
constinit uint32_t next_serial_number = 0;
}

IdTagged::IdTagged() : id(next_serial_number++) {}

// A copy is a new object and takes a serial number of its own.
IdTagged::IdTagged(const IdTagged&) : id(next_serial_number++) {}

IdTagged::~IdTagged() = default;

}  // namespace st
