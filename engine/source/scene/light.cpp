/*
 * Light state is held as inputs and as values derived from them. Setters and present animation
 * channels change the inputs, and most of them raise the change stamp. The next update compares
 * that stamp with the one it last evaluated and, where they differ, rebuilds the final colour,
 * squared range, inverse and brightness. The final colour must be set before the range values are
 * computed, because brightness is summed from it. Scripts reach the light through the members
 * registered at the end, which convert angles to degrees and type and flags to text.
 */
#include "scene/light.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/strings.h"
#include "render/api/device_holder.h"
#include "scene/script_angles.h"
#include "utility/archive.h"

namespace kst {

namespace {

float clamp_unit(float value) {
    if (value > 1.0f) return 1.0f;
    if (value < 0.0f) return 0.0f;
    return value;
}

// Guards indexing into the six ambient-cube colours: sides 0 to 5 pass, while -1 and 6 do not.
bool valid_side(int side) { return side >= 0 && side < Light::ambient_cube_sides; }

struct TypeWord {
    const char* word;
    uint32_t type;
};
// Read in both directions, by properties to write text and by set_properties to parse it, so a
// word written by one is understood by the other.
constexpr TypeWord type_words[] = {{"omni", Light::omni},
                                   {"spot", Light::spot},
                                   {"directional", Light::directional},
                                   {"clipped_omni", Light::clipped_omni},
                                   {"ambient_cube", Light::ambient_cube}};

struct FlagWord {
    const char* word;
    uint32_t flag;
};
// In the order the properties text lists them.
constexpr FlagWord flag_words[] = {{"specular", Light::specular},
                                   {"shadow_caster", Light::shadow_caster},
                                   {"soft_shadow_caster", Light::soft_shadow_caster}};

}  // namespace

Light::Light() = default;

// The base starts empty and assign then copies everything, so a field added to the class must also
// be added to assign or copies will hold its default.
Light::Light(const Light& other) : ScriptBound() { assign(other); }

// Runs before the Object3D destructor, so the light is still linked to its parent and children
// while the device is told.
Light::~Light() {
    if (const RenderDeviceHolder* holder = RenderDeviceHolder::try_instance()) holder->light_destroyed(this);
}

bool Light::is_a(uint32_t type_id) const { return type_id == class_type_id || Object3D::is_a(type_id); }

uint32_t Light::type_id() const { return class_type_id; }

Clonable* Light::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    std::unique_ptr<Light> copy(new Light(*this));
    // Notes this light's children on the copy, which patch_references later uses to link their
    // counterparts beneath it.
    prepare_clone(*copy);
    return copy.release();
}

void Light::load(Archive& archive, ReferenceMap& references) {
    Object3D::load(archive, references);
    // The reads must keep the order and widths that save writes. Intensity, the ambient cube and
    // the stamps are not in the record and keep the values they have.
    archive.read(enabled_);
    archive.read(type_);
    archive.read(color_);
    archive.read(aux_value);
    archive.read(far_range_);
    archive.read(spot_angle_start_);
    archive.read(spot_angle_end_);
    archive.read(flags_);
    compute_range_values();
}

void Light::save(Archive& archive, ReferenceMap& references) const {
    Object3D::save(archive, references);
    // Field by field: the record packs the fields without the gaps of the object's layout.
    archive.write(enabled_);
    archive.write(type_);
    archive.write(color_);
    archive.write(aux_value);
    archive.write(far_range_);
    archive.write(spot_angle_start_);
    archive.write(spot_angle_end_);
    archive.write(flags_);
}

void Light::post_load() {
    Object3D::post_load();
    flags_ = default_flags;
}

void Light::update() {
    Object3D::update();
    const ControllerSet& set = controllers();
    const uint32_t mask = set.mask();
    // Tests one bit per channel; channel 2, for instance, is mask bit 4.
    const auto present = [mask](int32_t channel) { return (mask & (1u << channel)) != 0; };
    if (present(2) && color_overridden_ == 0) {
        // White is the starting value, so it remains if the evaluation writes nothing. The alpha
        // of the base colour is left alone.
        Vector3 rgb(1.0f, 1.0f, 1.0f);
        set.evaluate_vector3(2, rgb);
        color_.r = rgb.x;
        color_.g = rgb.y;
        color_.b = rgb.z;
        ++change_stamp_;
    }
    if (present(3)) {
        // Reset to 1 before evaluating, whereas the range and the angles below start from their
        // current values.
        intensity_ = 1.0f;
        set.evaluate_float(3, intensity_);
        ++change_stamp_;
    }
    if (present(4)) {
        set.evaluate_float(4, far_range_);
        ++change_stamp_;
    }
    if (present(5)) {
        set.evaluate_float(5, spot_angle_start_);
        ++change_stamp_;
    }
    if (present(6)) {
        set.evaluate_float(6, spot_angle_end_);
        ++change_stamp_;
    }
    // A present channel raises the stamp on each update, apart from an overridden colour, so an
    // animated light gets past this test every time and an unchanged one stops here.
    if (change_stamp_ == evaluated_stamp_) return;
    final_color_.r = color_.r * intensity_;
    final_color_.g = color_.g * intensity_;
    final_color_.b = color_.b * intensity_;
    // Alpha carries the on/off switch: a disabled light keeps its final colour, but its brightness
    // becomes 0.
    final_color_.a = enabled_ != 0 ? 1.0f : 0.0f;
    compute_range_values();
    evaluated_stamp_ = change_stamp_;
}

void Light::compute_range_values() {
    range_squared_ = far_range_ * far_range_;
    // A zero range gives an inverse of 0 instead of a division by zero. A range of 5000 gives
    // 25000000 and 0.00000004.
    inverse_range_squared_ = range_squared_ == 0.0f ? 0.0f : 1.0f / range_squared_;
    // A final colour of (2, 1, 0.5) with alpha 1 gives 3.5.
    brightness_ = (final_color_.b + final_color_.g + final_color_.r) * final_color_.a;
}

void Light::assign(const Light& other) {
    Object3D::assign(other);
    type_ = other.type_;
    intensity_ = other.intensity_;
    color_ = other.color_;
    final_color_ = other.final_color_;
    aux_value = other.aux_value;
    far_range_ = other.far_range_;
    spot_angle_start_ = other.spot_angle_start_;
    spot_angle_end_ = other.spot_angle_end_;
    range_squared_ = other.range_squared_;
    inverse_range_squared_ = other.inverse_range_squared_;
    brightness_ = other.brightness_;
    flags_ = other.flags_;
    enabled_ = other.enabled_;
    aux_stamp = other.aux_stamp;
    // Both stamps travel with the derived values, so a copy of an up-to-date light has nothing to
    // recompute until something changes it.
    change_stamp_ = other.change_stamp_;
    evaluated_stamp_ = other.evaluated_stamp_;
    color_overridden_ = other.color_overridden_;
    aux_word = other.aux_word;
    std::copy(std::begin(other.ambient_cube_), std::end(other.ambient_cube_), std::begin(ambient_cube_));
    aux_matrix = other.aux_matrix;
}

const Color& Light::ambient_cube_color(int32_t side) const {
    // The result is a reference, so an invalid side needs a colour that outlives the call.
    static const Color none;
    return valid_side(side) ? ambient_cube_[side] : none;
}

Vector3 Light::color() const { return {color_.r, color_.g, color_.b}; }

void Light::set_color(const Vector3& rgb) {
    // Makes update skip channel 2, which would otherwise replace this colour on the next pass.
    // assign copies the mark, so clones stay overridden too.
    color_overridden_ = 1;
    color_.r = clamp_unit(rgb.x);
    color_.g = clamp_unit(rgb.y);
    color_.b = clamp_unit(rgb.z);
    ++change_stamp_;
}

Vector3 Light::final_color() const { return {final_color_.r, final_color_.g, final_color_.b}; }

void Light::set_far_range(float range) {
    far_range_ = range;
    ++change_stamp_;
}

float Light::spot_angle_start() const { return spot_angle_start_ * script_degrees_per_radian; }

void Light::set_spot_angle_start(float degrees) { spot_angle_start_ = degrees * script_radians_per_degree; }

float Light::spot_angle_end() const { return spot_angle_end_ * script_degrees_per_radian; }

void Light::set_spot_angle_end(float degrees) { spot_angle_end_ = degrees * script_radians_per_degree; }

void Light::set_enable(bool enabled) {
    enabled_ = enabled ? 1 : 0;
    ++change_stamp_;
}

// Type spot with flags 14 (8 + 4 + 2) gives "spot|specular|shadow_caster"; the default flag 4 has
// no word and does not show.
std::string Light::properties() const {
    std::vector<std::string> words;
    for (const TypeWord& entry : type_words) {
        if (entry.type == type_) words.emplace_back(entry.word);
    }
    for (const FlagWord& entry : flag_words) {
        if ((flags_ & entry.flag) != 0) words.emplace_back(entry.word);
    }
    return join_strings(words, "|");
}

void Light::set_properties(const std::string& text) {
    std::vector<std::string> words;
    split_string(words, text, "|");
    for (const std::string& word : words) {
        for (const TypeWord& entry : type_words) {
            if (word == entry.word) type_ = entry.type;
        }
        for (const FlagWord& entry : flag_words) {
            // Added to the flags already set: "shadow_caster" on the default 4 gives 6.
            if (word == entry.word) flags_ |= entry.flag;
        }
        // The older spelling of the shadow flag.
        if (word == "shadowcaster") flags_ |= shadow_caster;
    }
}

void Light::set_ambient_cube_side(int side, const Vector3& rgb) {
    if (valid_side(side)) ambient_cube_[side] = {rgb.x, rgb.y, rgb.z, 1.0f};
}

Vector3 Light::ambient_cube_side(int side) const {
    const Color& colour = ambient_cube_color(side);
    return {colour.r, colour.g, colour.b};
}

void Light::add_script_members(script::IdIndex& table) {
    Object3D::add_script_members(table);
    table.add_property("color", &Light::color, &Light::set_color);
    // Registered without a setter, as update derives this value from the base colour and the
    // intensity.
    table.add_member("final_color", &Light::final_color);
    table.add_property("far_range", &Light::far_range, &Light::set_far_range);
    table.add_property("spot_angle_start", &Light::spot_angle_start, &Light::set_spot_angle_start);
    table.add_property("spot_angle_end", &Light::spot_angle_end, &Light::set_spot_angle_end);
    table.add_property("enable", &Light::enable, &Light::set_enable);
    table.add_property("properties", &Light::properties, &Light::set_properties);
    table.add_member("set_ambient_cube_side", &Light::set_ambient_cube_side);
    table.add_member("ambient_cube_side", &Light::ambient_cube_side);
}

}  // namespace kst
