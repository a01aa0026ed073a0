#pragma once

#include <cstdint>
#include <string>

#include "core/matrix.h"
#include "core/vector_math.h"
#include "scene/color.h"
#include "scene/object3d.h"

namespace kst {

// A light source in the scene graph: its place is the Object3D's; it adds a type, a colour with an
// intensity, a range, a spot cone, flags, an on/off switch and six ambient-cube colours. Animation channels
// 2 to 6 drive the colour, the intensity, the range and the two spot angles. The derived values that the
// render data reads (final colour, squared range and its inverse, brightness) are recomputed in update when
// a change raised the change stamp since the last recomputation.
class Light : public script::ScriptBound<Light, Object3D> {
public:
    static constexpr uint32_t class_type_id = type_ids::light;
    static constexpr uint32_t script_type_key = type_ids::light;
    static constexpr const char* script_type_name = "<Light>";
    static constexpr const char* script_signature_name = "Light";
    static void register_members(script::IdIndex& table) { add_script_members(table); }
    // The scene-object members, then the light's nine.
    static void add_script_members(script::IdIndex& table);

    enum Type : uint32_t {
        omni = 1,
        spot = 2,
        directional = 3,
        clipped_omni = 4,
        ambient_cube = 5
    };
    enum Flag : uint32_t {
        shadow_caster = 2,
        default_flags = 4,
        specular = 8,
        soft_shadow_caster = 64
    };
    static constexpr int32_t ambient_cube_sides = 6;

    Light();
    // Every field as the other's, derived values and stamps included; unlinked from any parent.
    Light(const Light& other);
    Light& operator=(const Light&) = delete;
    // Announces the light to the render device (while a device holder exists) before anything of it goes.
    ~Light() override;
    static PersistentObject* create() { return new Light; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    Clonable* clone() const override;
    // Record: the Object3D record, then 41 bytes without gaps: u8 enabled, u32 type, the colour (four
    // floats), the carried value, the far range, the two spot angles (radians) and u32 flags. Loading
    // recomputes the range values and the brightness from the final colour the light holds.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // Links the light, then sets the flags to exactly the default 4 whatever the record held.
    void post_load() override;
    void update() override;

    void assign(const Light& other);

    uint32_t light_type() const { return type_; }
    uint32_t flags() const { return flags_; }
    void set_flags(uint32_t flags) { flags_ = flags; }
    float intensity() const { return intensity_; }
    const Color& base_color() const { return color_; }
    const Color& final_rgba() const { return final_color_; }
    float range_squared() const { return range_squared_; }
    float inverse_range_squared() const { return inverse_range_squared_; }
    float brightness() const { return brightness_; }
    uint32_t change_stamp() const { return change_stamp_; }
    uint32_t evaluated_stamp() const { return evaluated_stamp_; }
    bool color_overridden() const { return color_overridden_ != 0; }
    const Color& ambient_cube_color(int32_t side) const;

    // Script operations.
    Vector3 color() const;
    // Each component clamped to 0 to 1; from then on channel 2 no longer drives the colour.
    void set_color(const Vector3& rgb);
    Vector3 final_color() const;
    float far_range() const { return far_range_; }
    void set_far_range(float range);
    // In degrees; the setters leave the change stamp alone.
    float spot_angle_start() const;
    void set_spot_angle_start(float degrees);
    float spot_angle_end() const;
    void set_spot_angle_end(float degrees);
    bool enable() const { return enabled_ != 0; }
    void set_enable(bool enabled);
    // The type's word, then "specular", "shadow_caster", "soft_shadow_caster" for their flags, joined by "|".
    std::string properties() const;
    // Words between "|" (exact text): a type word sets the type (the last wins), a flag word sets its flag;
    // other words are ignored. Flags are never cleared.
    void set_properties(const std::string& text);
    // A side outside 0 to 5 is ignored by the setter and reads as zero.
    void set_ambient_cube_side(int side, const Vector3& rgb);
    Vector3 ambient_cube_side(int side) const;

    // Carried for the render device: stored and copied, changed by nothing here.
    float aux_value = 0.0f;
    uint32_t aux_stamp = 1;
    uint32_t aux_word = 0;
    Matrix4 aux_matrix;

private:
    void compute_range_values();

    uint32_t type_ = omni;
    float intensity_ = 1.0f;
    Color color_{1.0f, 1.0f, 1.0f, 1.0f};
    Color final_color_{0.0f, 0.0f, 0.0f, 1.0f};
    float far_range_ = 5000.0f;
    float spot_angle_start_ = 1.0471975803375244f;
    float spot_angle_end_ = 1.2217304706573486f;
    float range_squared_ = 0.0f;
    float inverse_range_squared_ = 0.0f;
    float brightness_ = 0.0f;
    uint32_t flags_ = default_flags;
    uint8_t enabled_ = 1;
    uint32_t change_stamp_ = 1;
    uint32_t evaluated_stamp_ = 0;
    uint8_t color_overridden_ = 0;
    Color ambient_cube_[ambient_cube_sides] = {};
};

}  // namespace kst
