#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "render/custom_parameter_source.h"
#include "render/shader_parameters.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {

class Texture;
struct RenderTemplate;

// Scripts hand textures to materials through wrappers that the host provides.
class TextureWrapper : public script::ScriptBound<TextureWrapper> {
public:
    static constexpr uint32_t script_type_key = 0x12b02212;
    static constexpr const char* script_type_name = "<TextureWrapper>";
    static void register_members(script::IdIndex&) {}

    virtual Texture* texture() const = 0;
};

// How a surface is drawn: textures in fourteen named slots, a render template (named, or chosen by the filled
// slots), a diffuse colour, and the named variables and clock of a custom source. Materials do not own their
// textures; a texture the host deletes leaves its slot empty. With `deep_clone` set, a deep copy of a graph gives the material a copy of its own (with copies
// of its textures); otherwise copies share it.
//
// Record: the name, 48 reserved bytes, the count of filled slots, then (slot index, texture reference id)
// per filled slot in slot order. The template name, colour, variables and clock are not stored.
class Material : public script::ScriptBound<Material, CustomShaderParameterSource> {
public:
    static constexpr uint32_t class_type_id = type_ids::material;
    static constexpr uint32_t script_type_key = type_ids::material;
    static constexpr const char* script_type_name = "<Material>";
    static void register_members(script::IdIndex& table);
    static PersistentObject* create() { return new Material; }

    static constexpr uint32_t slot_count = 14;
    enum Slot : uint32_t {
        diffuse_slot = 0,
        diffuse2_slot = 1,
        self_illumination_slot = 2,
        opacity_slot = 3,
        bump_normal_slot = 4,
        distorsion_slot = 5,
        reflection_slot = 6,
    };
    // The slot of a name, or slot_count for a name that is not a slot name.
    static uint32_t slot_of(script::idstring name);

    // The parameter block of one draw: rasterizer, camera transforms, the material's colour and lighting
    // values, fog while the render context has it on, the material's textures and custom variables (no
    // textures, records or custom source and a black colour for a block without a material, or whose
    // material the host deleted).
    class Shader : public ShaderParameterSource,
                   public RasterizerSPConfigurable,
                   public TransformSP,
                   public LightSP,
                   public ExponentialFogSP {
    public:
        explicit Shader(Material* material);

        RasterizerSP* rasterizer() override { return this; }
        TransformSP* transform() override { return this; }
        LightSP* light() override { return this; }
        ExponentialFogSP* exponential_fog() override;
        Texture* texture(uint32_t slot) override;
        CustomSP* custom() override;
        // What custom() answers for a block of that material.
        static CustomSP* custom_of(Material* material);

        const RasterizerRecords* records() const override;
        const Matrix4* world_matrix() const override;
        const Matrix4* view_matrix() const override;
        const Matrix4* projection_matrix() const override;
        const void* lights() const override;
        const float* diffuse() const override;
        const float* extra_colour() const override;
        float scalar_a() const override { return 1.0f; }
        float scalar_b() const override { return 0.0f; }
        uint32_t light_word() const override;
        uint32_t fog_word() const override;
        float fog_value() const override;

        KeptReference<Material> material;
    };

    Material() = default;
    // The other's fields and variables, with a clock and time variable of its own.
    Material(const Material& other);
    Material& operator=(const Material& other);

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override;
    void patch_references(const CloneMap& map) override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    void copy_from(const Material& source, bool deep);

    // The named template when the registry has it, else the one the filled slots choose, else "Gouraud" (null
    // without it). The render system must exist.
    const RenderTemplate* resolve_render_template() const;
    // Same template, and in every slot both fill, the same texture or sub-textures of one atlas.
    bool matches(const Material& other) const;

    // The script members after the custom source's. A name that is not a slot name changes nothing; a void
    // texture empties the slot, and a texture a load still waits for in that slot is no longer filled in.
    void set_texture(script::idstring slot_name, TextureWrapper* wrapper);
    script::idstring render_template() const { return render_template_name; }
    void set_render_template(script::idstring name) { render_template_name = name; }
    script::idstring script_name() const { return name(); }
    void set_diffuse_color(const Vector3& colour, float alpha);
    Vector3 diffuse_color() const;
    float diffuse_color_alpha() const;

    std::array<KeptReference<Texture>, slot_count> textures;
    script::idstring render_template_name;
    uint8_t deep_clone = 0;
    float diffuse[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Answers the custom query in the material's place; not owned. A persistent one (another material, a
    // custom parameter source) reads as none once deleted, and the material answers again; one that is not
    // persistent must be kept alive by its host while it is set.
    KeptReference<CustomSP> custom_source;
    RasterizerRecords rasterizer_records;

private:
    // The texture a load still waits for, per slot; a reload or a copy over the material drops them all,
    // set_texture its slot's.
    std::array<WaitingFills, slot_count> texture_fills_;
};

// The materials of a model, by position; entries may be null, and a material the host deletes reads as null.
// A deep copy shares the group. Record: the
// count, then each material's reference id (0 for null); no name.
class MaterialGroup : public PersistentObject {
public:
    static constexpr uint32_t class_type_id = type_ids::material_group;
    static PersistentObject* create() { return new MaterialGroup(0); }

    explicit MaterialGroup(size_t count) : materials(count, nullptr) {}

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    std::vector<KeptReference<Material>> materials;

private:
    // The materials a load still waits for; a reload or an assignment drops them.
    WaitingFills waiting_fills_;
};

}  // namespace kst
