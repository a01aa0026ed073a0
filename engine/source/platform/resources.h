#pragma once

#include <cstdint>

namespace kst::platform {

// Stands for a loaded module whose linked-in resources can be looked up. Only the running executable has
// resources: they are files that the build links into it (cmake/KstResources.cmake) under integer ids.
struct ModuleHandle {
    const void* token = nullptr;
    bool operator==(const ModuleHandle&) const = default;
};

ModuleHandle current_module();

struct ResourceBytes {
    const uint8_t* bytes = nullptr;  // null when there is no such resource
    uint64_t size = 0;
};

// The bytes of the resource with that id in the module; empty when there is none.
ResourceBytes find_resource(ModuleHandle module, uint16_t id);

// Called by the generated resource sources of an executable at start-up. The bytes must live for the whole
// run. A second registration of an id keeps the first.
void register_resource(uint16_t id, const uint8_t* bytes, uint64_t size);

}  // namespace kst::platform
