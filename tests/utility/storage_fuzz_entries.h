#pragma once

#include <cstddef>
#include <cstdint>

#include "render/reference/null_device.h"
#include "render/render_system.h"

namespace kst::testing {

// What a program that loads object databases sets up: the render system, which registers the persistent
// classes of the scene and the render data and publishes its template registry and device holder, with a
// device installed. The test classes join its type registry. Object-database inputs need one to live.
class ObjectDatabaseHost {
public:
    ObjectDatabaseHost();
    ObjectDatabaseHost(const ObjectDatabaseHost&) = delete;
    ObjectDatabaseHost& operator=(const ObjectDatabaseHost&) = delete;

private:
    NullDevice device_;
    RenderSystem system_;
};

// One input each: a whole bundle file, and an object-database stream (read while an ObjectDatabaseHost lives).
// Reading may fail with an engine or range error; anything else (a crash, a hang, a sanitizer report) is a fault.
void bundle_fuzz_one_input(const uint8_t* data, size_t size);
void object_database_fuzz_one_input(const uint8_t* data, size_t size);

}  // namespace kst::testing
