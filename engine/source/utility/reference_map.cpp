/*
 * Keeps one table from objects to ids for saving and another from ids to objects for loading.
 * While loading, a reference and its object may arrive in either order: request_patcher and
 * register_ref meet at the id's Target, which holds the object or the patchers waiting for it.
 * check_unresolved belongs after the last register_ref, since it discards whatever still waits.
 */
#include "utility/reference_map.h"

#include <utility>

namespace kst {

UnkownReferenceError::UnkownReferenceError(const std::string& message) : ErrorWithCStack(message) {}

UnkownReferenceError::~UnkownReferenceError() = default;

ReferencePatcher::~ReferencePatcher() = default;

ReferenceMap::~ReferenceMap() = default;

uint32_t ReferenceMap::register_object(const PersistentObject* object) {
    KST_ASSERT(object != nullptr);
    // try_emplace leaves an existing entry alone, so registering an object again returns its first
    // id and uses up no new one.
    const auto [it, added] = ids_.try_emplace(object, next_id_);
    if (added) {
        // Four thousand million objects in one stream cannot be told apart by a 32-bit id.
        if (next_id_ == UINT32_MAX) {
            // The entry is already in the map, so it is taken out before the throw. Counting on
            // instead would wrap next_id_ to 0, the id of null.
            ids_.erase(it);
            throw ErrorWithCStack("ReferenceMap::register_object() too many objects for 32-bit reference ids");
        }
        ++next_id_;
    }
    return it->second;
}

uint32_t ReferenceMap::reference_id(const PersistentObject* object, bool register_unknown) {
    if (object == nullptr) return 0;
    const auto it = ids_.find(object);
    if (it != ids_.end()) return it->second;
    if (!register_unknown) throw UnkownReferenceError("Unkown reference target!");
    return register_object(object);
}

void ReferenceMap::request_patcher(uint32_t id, std::unique_ptr<ReferencePatcher> patcher) {
    // An id not seen before gets an empty entry here, which is how a reference can come ahead of
    // its object.
    Target& target = targets_[id];
    if (target.object != nullptr) {
        patcher->patch(target.object);
        return;
    }
    target.waiting.push_back(std::move(patcher));
}

void ReferenceMap::register_ref(uint32_t id, PersistentObject* object) {
    KST_ASSERT(object != nullptr);
    Target& target = targets_[id];
    if (target.object != nullptr) {
        if (target.object == object) return;
        throw ErrorWithCStack("ReferenceMap::register_ref() a reference is already registered with a different object");
    }
    target.object = object;
    // The object is set and the list moved out before any patcher runs, so a patcher that requests
    // this same id is served at once and does not change the list being walked.
    std::vector<std::unique_ptr<ReferencePatcher>> waiting = std::move(target.waiting);
    target.waiting.clear();
    for (const auto& patcher : waiting) patcher->patch(object);
}

void ReferenceMap::check_unresolved() {
    size_t unresolved = 0;
    for (auto& [id, target] : targets_) {
        unresolved += target.waiting.size();
        // Emptied before the throw, so a second call finds nothing waiting and passes.
        target.waiting.clear();
    }
    if (unresolved != 0) {
        throw ErrorWithCStack("ReferenceMap::check_unresolved() The reference map contains unresolved references");
    }
}

size_t ReferenceMap::waiting_count() const {
    size_t count = 0;
    for (const auto& [id, target] : targets_) count += target.waiting.size();
    return count;
}

}  // namespace kst
