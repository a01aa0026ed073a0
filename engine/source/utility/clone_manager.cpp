/*
 * Copies a graph of objects in stages: gather what the roots reach, copy it, re-point the
 * references inside the copies, then let each copy finish. Gathering is a loop between drain and
 * add_object, which collect_references calls back for every object it refers to. A local CloneMap
 * ties sources to copies and is what patching looks in, so all copies must exist before the first
 * is patched. The finished list moves into results_ as the last step.
 */
#include "utility/clone_manager.h"

#include <memory>
#include <utility>

namespace kst {

const CloneMap::Entry* CloneMap::find(const Clonable* source) const {
    const auto it = entries_.find(source);
    return it != entries_.end() ? &it->second : nullptr;
}

void CloneMap::fail() { throw ErrorWithCStack("[Kestrel:CloneMapping] Reference patching failed."); }

CloneManager::~CloneManager() {
    for (auto& [id, list] : results_) {
        for (const Result& result : list) {
            if (result.owned) delete result.object;
        }
    }
}

void CloneManager::add_object(Clonable* object) {
    if (object == nullptr) return;
    // Marking the object before its references are collected ends cycles: in A -> B -> A the
    // second A is already in reached_ and is not queued again.
    if (!reached_.insert(object).second) return;
    pending_.push_back(object);
    if (!collecting_) drain();
}

void CloneManager::drain() {
    collecting_ = true;
    try {
        while (!pending_.empty()) {
            Clonable* const object = pending_.back();
            pending_.pop_back();
            object->collect_references(*this);
        }
    } catch (...) {
        collecting_ = false;
        pending_.clear();
        throw;
    }
    collecting_ = false;
}

uint32_t CloneManager::clone(const std::vector<Clonable*>& roots) {
    CloneMap map;
    // Copies made so far are deleted when anything below fails.
    auto discard = [&map] {
        for (auto& [source, entry] : map.entries_) {
            if (entry.copy != source) delete entry.copy;
        }
        map.entries_.clear();
    };
    std::vector<Result> list;
    uint32_t clone_id = 0;
    try {
        for (Clonable* root : roots) add_object(root);

        for (Clonable* source : reached_) {
            // A null clone means the object is shared: its entry names the source itself, which is
            // why discard and the after_clone loop compare the two.
            std::unique_ptr<Clonable> copy(source->clone());
            if (copy == nullptr) {
                map.entries_.emplace(source, CloneMap::Entry{source, false});
                continue;
            }
            // Catches a class that merely inherits its base's clone and would come back as the
            // base type.
            if (!copy->is_a(source->type_id())) {
                throw ErrorWithCStack(
                    "[Kestrel:CloneManager]Trying to clone a object which does not have cloning mechanism "
                    "implemented");
            }
            // Released only once the map holds it: an entry refused for memory leaves the copy to its holder.
            map.entries_.emplace(source, CloneMap::Entry{copy.get(), false});
            copy.release();
        }

        clone_id = next_id_++;
        list.reserve(roots.size() + map.entries_.size());
        auto finish = [&list, &map](const Clonable* source, CloneMap::Entry& entry) {
            if (entry.done) return;
            if (entry.copy == source) {
                list.push_back(Result{entry.copy, false});
            } else {
                entry.copy->patch_references(map);
                list.push_back(Result{entry.copy, true});
            }
            entry.done = true;
        };
        // Roots {A, null, A}, where A refers to B, give A's copy, null, B's copy: done skips the
        // second A, so positions here need not match those in roots.
        for (Clonable* root : roots) {
            if (root == nullptr) {
                list.push_back(Result{nullptr, false});
                continue;
            }
            finish(root, map.entries_.at(root));
        }
        for (auto& [source, entry] : map.entries_) finish(source, entry);
        for (auto& [source, entry] : map.entries_) {
            if (entry.copy != source) entry.copy->after_clone();
        }
        // Until this assignment a failure deletes the copies through the map; afterwards results_
        // owns them.
        results_[clone_id] = std::move(list);
    } catch (...) {
        discard();
        reached_.clear();
        pending_.clear();
        throw;
    }
    reached_.clear();
    return clone_id;
}

// The pointer stays good while other ids are added or taken, but not once this id is taken.
const std::vector<CloneManager::Result>* CloneManager::results(uint32_t clone_id) const {
    const auto it = results_.find(clone_id);
    return it != results_.end() ? &it->second : nullptr;
}

std::vector<CloneManager::Result> CloneManager::take(uint32_t clone_id) {
    const auto it = results_.find(clone_id);
    if (it == results_.end()) return {};
    std::vector<Result> list = std::move(it->second);
    results_.erase(it);
    return list;
}

}  // namespace kst
