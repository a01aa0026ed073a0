/*
 * Counts the holders of a small heap record, the object itself among them, so that the record
 * outlasts the object until the last reference lets go.
 */
#include "utility/kept_reference.h"

namespace kst {

ObjectLife* ObjectLife::take(const Watchable& object) {
    if (object.life_ == nullptr) {
        object.life_ = new ObjectLife;
        // The object's own hold, given up when it ends.
        object.life_->holders_ = 1;
    }
    // The first take leaves the count at 2: the object and the caller.
    share(object.life_);
    return object.life_;
}

void ObjectLife::share(ObjectLife* life) noexcept {
    if (life != nullptr) ++life->holders_;
}

void ObjectLife::release(ObjectLife* life) noexcept {
    if (life != nullptr && --life->holders_ == 0) delete life;
}

void ObjectLife::end(ObjectLife* life) noexcept {
    if (life == nullptr) return;
    life->alive_ = false;
    release(life);
}

}  // namespace kst
