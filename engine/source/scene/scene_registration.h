#pragma once

namespace kst {

class PersistentTypeRegistry;

// Registers the create function of every scene class that object databases may hold, each under its type id.
// The render system calls it while it sets up its registry; a registry that already knows an id keeps it.
void register_scene_persistent_types(PersistentTypeRegistry& registry);

}  // namespace kst
