#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "utility/kept_reference.h"
#include "utility/reference_map.h"

namespace kst {

// The references that an object's load left waiting in a reference map, for the object's own fields and lists.
// The object drops them when a reload, a replaced list or its end makes them stale: a map that resolves them
// afterwards writes nothing. A list entry is found by its index when it is filled, so a list that grew in place
// meanwhile is still filled where the record said.
class WaitingFills {
public:
    WaitingFills() = default;
    // A copy of the object waits for nothing: the fills name the original's fields.
    WaitingFills(const WaitingFills& /*other*/) noexcept {}
    // The object's fields are being replaced.
    WaitingFills& operator=(const WaitingFills& /*other*/) noexcept {
        drop();
        return *this;
    }

    // Allocates nothing, so it may run in a destructor.
    void drop() noexcept { ticket_.reset(); }

    // Id 0 makes the field null at once; any other id fills it now or, unless dropped first, when its object
    // arrives. The checked cast leaves the field null for an object of another class.
    template <class T>
    void request(ReferenceMap& references, uint32_t id, KeptReference<T>& field) {
        if (id == 0) {
            field = nullptr;
            return;
        }
        references.request_patcher(id, std::make_unique<FieldFill<T>>(ticket(), &field));
    }
    // A field the owner fills itself: `arrived` is called with the object (null for one of another class) once
    // it arrives; id 0 calls nothing.
    template <class T, class Owner>
    void request(ReferenceMap& references, uint32_t id, Owner& owner, void (Owner::*arrived)(T*) noexcept) {
        if (id == 0) return;
        references.request_patcher(id, std::make_unique<OwnerFill<T, Owner>>(ticket(), owner, arrived));
    }
    template <class T>
    void request(ReferenceMap& references, uint32_t id, std::vector<KeptReference<T>>& list, size_t index) {
        if (id == 0) {
            list[index] = nullptr;
            return;
        }
        references.request_patcher(id, std::make_unique<ListEntryFill<T>>(ticket(), &list, index));
    }

private:
    template <class T>
    class FieldFill : public ReferencePatcher {
    public:
        FieldFill(std::weak_ptr<const void> ticket, KeptReference<T>* field)
            : ticket_(std::move(ticket)), field_(field) {}
        bool patch(PersistentObject* target) override {
            if (ticket_.expired()) return false;
            field_->hold(dynamic_cast<T*>(target));
            return field_->get() != nullptr;
        }

    private:
        std::weak_ptr<const void> ticket_;
        KeptReference<T>* field_;
    };

    template <class T, class Owner>
    class OwnerFill : public ReferencePatcher {
    public:
        OwnerFill(std::weak_ptr<const void> ticket, Owner& owner, void (Owner::*arrived)(T*) noexcept)
            : ticket_(std::move(ticket)), owner_(&owner), arrived_(arrived) {}
        bool patch(PersistentObject* target) override {
            if (ticket_.expired()) return false;
            T* const object = dynamic_cast<T*>(target);
            (owner_->*arrived_)(object);
            return object != nullptr;
        }

    private:
        std::weak_ptr<const void> ticket_;
        Owner* owner_;
        void (Owner::*arrived_)(T*) noexcept;
    };

    template <class T>
    class ListEntryFill : public ReferencePatcher {
    public:
        ListEntryFill(std::weak_ptr<const void> ticket, std::vector<KeptReference<T>>* list, size_t index)
            : ticket_(std::move(ticket)), list_(list), index_(index) {}
        bool patch(PersistentObject* target) override {
            // A list shortened in place no longer has the entry.
            if (ticket_.expired() || index_ >= list_->size()) return false;
            KeptReference<T>& entry = (*list_)[index_];
            entry.hold(dynamic_cast<T*>(target));
            return entry.get() != nullptr;
        }

    private:
        std::weak_ptr<const void> ticket_;
        std::vector<KeptReference<T>>* list_;
        size_t index_;
    };

    const std::shared_ptr<const bool>& ticket() {
        if (ticket_ == nullptr) ticket_ = std::make_shared<const bool>(true);
        return ticket_;
    }

    // Alive while the fills asked for since the last drop are wanted; the fills watch it.
    std::shared_ptr<const bool> ticket_;
};

}  // namespace kst
