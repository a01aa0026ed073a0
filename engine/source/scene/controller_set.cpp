/*
 * Keeps an animatable's controllers by channel and evaluates them at the clock's time. The
 * controller list, the presence mask and the fills a load still waits for have to stay in step:
 * the setters, clear and assign drop the fills they supersede, so a reference resolved late cannot
 * overwrite a newer choice. Evaluation goes by the list and the controller's type and ignores the
 * mask, while dependencies needs both the mask bit and a controller. When references are patched
 * for a clone, the remapped controllers are stored first and the mask is rebuilt from them.
 */
#include "scene/controller_set.h"

#include <algorithm>

#include "scene/animation_clock.h"
#include "scene/controller.h"
#include "scene/record_arrays.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

// Channels 32 apart share a bit: 33 & 31 is 1, so channel 33 uses the bit of channel 1. The
// masking also keeps the shift defined for a negative channel, -1 giving bit 31.
uint32_t channel_bit(int32_t channel) { return 1u << (static_cast<uint32_t>(channel) & 31u); }

// One stored channel: the controller's reference id and two words that are written 0 and not read.
struct StoredChannel {
    uint32_t reference = 0;
    uint32_t spare[2] = {0, 0};
};
// The size is part of the record format: three 32-bit words per channel with no padding.
static_assert(sizeof(StoredChannel) == 12);

}  // namespace

ControllerSet::ControllerSet() : clock_(AnimationClock::default_animation_clock()) {}

void ControllerSet::set_clock(AnimationClock* clock) {
    clock_ = clock != nullptr ? clock : AnimationClock::default_animation_clock();
}

Controller* ControllerSet::controller(int32_t channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= controllers_.size()) return nullptr;
    return controllers_[static_cast<size_t>(channel)].get();
}

bool ControllerSet::has_controller(int32_t channel) const { return controller(channel) != nullptr; }

void ControllerSet::set_controller(int32_t channel, Controller* controller) {
    if (channel < 0) return;
    const auto index = static_cast<size_t>(channel);
    if (controllers_.size() <= index) controllers_.resize(index + 1);
    controllers_[index] = controller;
    // Done for null as well, so that a reference resolved later does not refill a channel the
    // caller has emptied.
    drop_fill(index);
    if (controller != nullptr) {
        set_present(channel);
    } else {
        clear_present(channel);
    }
}

void ControllerSet::remove_controller(int32_t channel) {
    if (channel >= 0 && static_cast<size_t>(channel) < controllers_.size()) {
        controllers_[static_cast<size_t>(channel)] = nullptr;
        drop_fill(static_cast<size_t>(channel));
    }
    // Outside the range test, so a stale bit goes even when the list is too short to hold the
    // channel.
    clear_present(channel);
}

bool ControllerSet::is_present(int32_t channel) const { return (mask_ & channel_bit(channel)) != 0; }

void ControllerSet::set_present(int32_t channel) { mask_ |= channel_bit(channel); }

void ControllerSet::clear_present(int32_t channel) { mask_ &= ~channel_bit(channel); }

uint32_t ControllerSet::mask_of_controllers() const {
    uint32_t mask = 0;
    for (size_t i = 0; i < controllers_.size(); ++i) {
        if (controllers_[i].get() != nullptr) mask |= channel_bit(static_cast<int32_t>(i));
    }
    return mask;
}

void ControllerSet::rebuild_mask() { mask_ = mask_of_controllers(); }

void ControllerSet::clear() {
    controllers_.clear();
    controllers_.shrink_to_fit();
    mask_ = 0;
    channel_fills_.clear();
}

void ControllerSet::assign(const ControllerSet& other) {
    // Made aside, then swapped in: a set short of memory keeps its controllers.
    std::vector<KeptReference<Controller>> controllers = other.controllers_;
    // Searching from the back makes rend() - last the length up to the last held channel: of five
    // channels with controllers in 0 and 2, three remain. With none held it is 0, which the max
    // raises to 1.
    const auto last =
        std::find_if(controllers.rbegin(), controllers.rend(),
                     [](const KeptReference<Controller>& controller) { return controller.get() != nullptr; });
    controllers.resize(std::max<size_t>(1, static_cast<size_t>(controllers.rend() - last)));
    controllers_.swap(controllers);
    rebuild_mask();
    // Fills the other set still waits for are not taken over, so a channel unresolved at this
    // moment stays empty here.
    channel_fills_.clear();
}

void ControllerSet::drop_fill(size_t channel) noexcept {
    if (channel < channel_fills_.size()) channel_fills_[channel].drop();
}

template <class Level>
Level* ControllerSet::channel_of(int32_t channel) const {
    Controller* found = controller(channel);
    // The level's id is accepted only by classes of that level.
    if (found == nullptr || !found->is_a(Level::class_type_id)) return nullptr;
    return static_cast<Level*>(found);
}

void ControllerSet::evaluate_float(int32_t channel, float& out) const {
    if (auto* found = channel_of<FloatController>(channel)) found->evaluate(clock_->time(), out);
}

void ControllerSet::evaluate_vector3(int32_t channel, Vector3& out) const {
    if (auto* found = channel_of<Vector3Controller>(channel)) found->evaluate(clock_->time(), out);
}

void ControllerSet::evaluate_rotation(int32_t channel, GQuat& out) const {
    if (auto* found = channel_of<RotationController>(channel)) found->evaluate(clock_->time(), out);
}

void ControllerSet::evaluate_rotation_matrix(int32_t channel, Matrix4& out) const {
    if (auto* found = channel_of<RotationController>(channel)) found->evaluate_matrix(clock_->time(), out);
}

void ControllerSet::dependencies(std::vector<Object3D*>& objects) const {
    for (size_t i = 0; i < controllers_.size(); ++i) {
        Controller* controller = controllers_[i].get();
        // A deleted controller leaves its bit set, so the pointer is tested too.
        if (is_present(static_cast<int32_t>(i)) && controller != nullptr) controller->dependencies(objects);
    }
}

void ControllerSet::save(Archive& archive, ReferenceMap& references) const {
    // Empty channels count as well, since load works out each channel number from its position in
    // the record.
    archive.write(static_cast<uint32_t>(controllers_.size()));
    for (auto it = controllers_.rbegin(); it != controllers_.rend(); ++it) {
        archive.write(StoredChannel{references.reference_id(it->get(), false), {0, 0}});
    }
}

void ControllerSet::load(Archive& archive, ReferenceMap& references) {
    mask_ = 0;
    uint32_t count = 0;
    archive.read(count);
    std::vector<StoredChannel> stored;
    read_record_array(archive, count, stored);
    // Fills of an earlier load go before the list is replaced; otherwise they could put their
    // controllers into the new channels.
    channel_fills_.clear();
    controllers_.assign(count, KeptReference<Controller>{});
    channel_fills_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The record runs from the last channel down: with a count of 3, stored[0] is channel 2
        // and stored[2] is channel 0.
        const uint32_t channel = count - 1 - i;
        const uint32_t id = stored[i].reference;
        channel_fills_[channel].request(references, id, controllers_, channel);
        // The bit follows the stored id, not the pointer, because the controller may be filled in
        // only later.
        if (id != 0) set_present(static_cast<int32_t>(channel));
    }
}

void ControllerSet::collect_references(CloneManager& manager) const {
    for (const KeptReference<Controller>& controller : controllers_) manager.add_object(controller.get());
}

void ControllerSet::patch_references(const CloneMap& map) {
    for (KeptReference<Controller>& controller : controllers_) controller = map.remap(controller);
    rebuild_mask();
}

}  // namespace kst
