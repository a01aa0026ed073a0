#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "script/containers/instance_list.h"
#include "script/library.h"
#include "script/script_value.h"

namespace kst::script {

// The cursors (iterator objects and internal walks) that currently stand in one container. The container tells
// them when the element under them goes away and when the container itself is destroyed, so a cursor never
// reads freed storage. A copy of a container starts without cursors.
template <class Cursor>
class CursorRegistry {
public:
    CursorRegistry() = default;
    CursorRegistry(const CursorRegistry&) noexcept {}
    CursorRegistry& operator=(const CursorRegistry&) noexcept { return *this; }

    void add(Cursor* cursor) { cursors_.push_back(cursor); }

    void remove(Cursor* cursor) noexcept {
        const auto found = std::find(cursors_.begin(), cursors_.end(), cursor);
        if (found == cursors_.end()) return;
        *found = cursors_.back();
        cursors_.pop_back();
    }

    // Calls f on every cursor; f must neither add nor remove cursors.
    template <class F>
    void each(F&& f) {
        for (Cursor* cursor : cursors_) f(*cursor);
    }

    // Empties the registry and returns the cursors it held.
    std::vector<Cursor*> take_all() noexcept { return std::exchange(cursors_, {}); }

    bool empty() const noexcept { return cursors_.empty(); }

private:
    std::vector<Cursor*> cursors_;
};

// Tells a native walk that calls out to scripts whether its container was destroyed meanwhile. A SelfGuard keeps
// a script-owned container alive, but a container that native code owns outright (a StatsBlock value that the
// callback replaces, or that goes with the block copy the callback drops) is destroyed whatever references the
// walk holds; the walk must then stop without touching it.
class ContainerWatch {
public:
    using Registry = CursorRegistry<ContainerWatch>;

    explicit ContainerWatch(Registry& registry) : registry_(&registry) { registry.add(this); }
    ContainerWatch(const ContainerWatch&) = delete;
    ContainerWatch& operator=(const ContainerWatch&) = delete;
    ~ContainerWatch() {
        if (registry_ != nullptr) registry_->remove(this);
    }

    bool container_destroyed() const noexcept { return registry_ == nullptr; }

    // Called by the container's destructor.
    static void tell_destroyed(Registry& registry) noexcept {
        for (ContainerWatch* watch : registry.take_all()) watch->registry_ = nullptr;
    }

private:
    Registry* registry_;
};

// Holds a script reference to a registered object while native code calls out to scripts. A script-owned object
// whose last outside reference goes during the call is then deleted only when the guard goes, after the native
// code has finished with it. An unregistered object is not named by any script value, so nothing is held.
class SelfGuard {
public:
    explicit SelfGuard(LibraryHelper& object) {
        if (object.is_registered()) held_ = object.to_script_value();
    }
    SelfGuard(const SelfGuard&) = delete;
    SelfGuard& operator=(const SelfGuard&) = delete;

private:
    ScriptValue held_;
};

// Empties every live script-owned instance of the container class T (T provides script_owned() and
// clear_contents()), which breaks reference cycles among script-owned containers. An instance that scripts still
// name is held by a script value while it is emptied; when that was its last reference it deletes itself as the
// value goes, and the walk moves on to the next older instance. An instance that no script names is only
// emptied, never deleted: native code may hold it.
template <class T>
void clear_script_owned_instances_of() {
    InstanceList<T>::begin_iteration();
    for (;;) {
        InstanceList<T>::step();
        T* instance = InstanceList<T>::current();
        if (instance == nullptr) return;
        if (!instance->script_owned()) continue;
        SelfGuard guard(*instance);
        instance->clear_contents();
    }
}

}  // namespace kst::script
