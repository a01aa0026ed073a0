/*
 * Keeps a process-wide table from integer id to linked-in bytes. Registrations at start-up fill it
 * and lookups hand out a pointer and a size, both under one mutex; the bytes themselves are
 * neither copied nor owned.
 */
#include "platform/resources.h"

#include <map>
#include <mutex>

namespace kst::platform {

namespace {

struct Registry {
    std::mutex lock;
    std::map<uint16_t, ResourceBytes> resources;
};

// Created on first use and never destroyed: registrations run from static initialisers in any order.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Its address alone counts: a handle matches when its token points here, so a default handle with
// a null token finds nothing.
const char executable_token = 0;

}  // namespace

ModuleHandle current_module() { return ModuleHandle{&executable_token}; }

ResourceBytes find_resource(ModuleHandle module, uint16_t id) {
    if (module != current_module()) return {};
    Registry& table = registry();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.resources.find(id);
    return found == table.resources.end() ? ResourceBytes{} : found->second;
}

void register_resource(uint16_t id, const uint8_t* bytes, uint64_t size) {
    Registry& table = registry();
    std::lock_guard<std::mutex> guard(table.lock);
    table.resources.emplace(id, ResourceBytes{bytes, size});
}

}  // namespace kst::platform
