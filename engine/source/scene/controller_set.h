#pragma once

#include <cstdint>
#include <vector>

#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/vector_math.h"
#include "scene/controller.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {

class AnimationClock;
class Archive;
class CloneManager;
class CloneMap;
class Object3D;
class ReferenceMap;

// The controllers of an animatable by channel (0 position, 1 rotation, 2 and up the class's own), a 32-bit
// mask of the channels that hold one (bit = channel modulo 32) and the clock they are evaluated at.
// Controllers and the clock are shared, never owned; a controller the host deletes leaves its channel empty
// from then on (its mask bit stays until the mask is rebuilt).
class ControllerSet {
public:
    static constexpr int32_t position_channel = 0;
    static constexpr int32_t rotation_channel = 1;

    // On the default "game_animation" clock.
    ControllerSet();

    AnimationClock* clock() const { return clock_; }
    // Null puts the set on the default "game_animation" clock.
    void set_clock(AnimationClock* clock);
    uint32_t mask() const { return mask_; }
    size_t size() const { return controllers_.size(); }

    // Null for an empty channel or one outside the list.
    Controller* controller(int32_t channel) const;
    bool has_controller(int32_t channel) const;
    // Grows the list as needed; null empties the channel. A negative channel is ignored. The controller a load
    // still waits for in that channel is no longer filled in.
    void set_controller(int32_t channel, Controller* controller);
    // Empties the channel (the list keeps its length); the mask bit is cleared in every case. As set_controller,
    // the channel's waiting controller is not filled in.
    void remove_controller(int32_t channel);
    // Whether the channel's bit is set in the mask.
    bool is_present(int32_t channel) const;
    void set_present(int32_t channel);
    void clear_present(int32_t channel);
    // The mask that marks present exactly the channels holding a controller, as a load sets it.
    uint32_t mask_of_controllers() const;
    void rebuild_mask();
    // No channels, mask 0; the clock stays.
    void clear();
    // Shares the other set's controllers, dropping trailing empty channels but keeping at least one channel;
    // the clock stays.
    void assign(const ControllerSet& other);

    // Evaluate a channel at the clock's time into `out`. An empty channel, one outside the list or one whose
    // controller is of another kind leaves `out` as it was.
    void evaluate_float(int32_t channel, float& out) const;
    void evaluate_vector3(int32_t channel, Vector3& out) const;
    void evaluate_rotation(int32_t channel, GQuat& out) const;
    void evaluate_rotation_matrix(int32_t channel, Matrix4& out) const;

    // Appends the objects that the controllers read, channel by channel.
    void dependencies(std::vector<Object3D*>& objects) const;

    // Record: u32 channel count, then per channel from the last down to 0: u32 reference id, u32 0, u32 0.
    void save(Archive& archive, ReferenceMap& references) const;
    // The channels are filled as the reference map resolves them, also after the list grew; a reload, clear
    // or assignment before then leaves the replaced channels unfilled, and so does a channel's setter its own.
    void load(Archive& archive, ReferenceMap& references);
    void collect_references(CloneManager& manager) const;
    void patch_references(const CloneMap& map);

private:
    template <class Level>
    Level* channel_of(int32_t channel) const;
    // The channel's setter replaces what the load would fill in.
    void drop_fill(size_t channel) noexcept;

    std::vector<KeptReference<Controller>> controllers_;
    AnimationClock* clock_;
    uint32_t mask_ = 0;
    // The controllers a load still waits for, one entry per channel of the record.
    std::vector<WaitingFills> channel_fills_;
};

}  // namespace kst
