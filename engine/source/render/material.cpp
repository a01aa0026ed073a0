/*
 * Describes how a surface is drawn, through texture slots, a diffuse colour, rasterizer records
 * and an optional template name, and chooses a render template from them. The nested Shader
 * answers the renderer from the material it points at, with null, black or empty values where it
 * has none. Scripts change a material through the members registered here; save and load carry its
 * textures as reference ids, and a loaded texture may fill its slot later. Deep copies go through
 * collect_references, clone and patch_references, which deep_clone switches off together. A
 * material group is stored as a list of references to its materials.
 */
#include "render/material.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/errors.h"
#include "render/api/render_context.h"
#include "render/geometry.h"
#include "render/render_method_registry.h"
#include "render/render_system.h"
#include "render/texture.h"
#include "scene/camera.h"
#include "scene/record_arrays.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

const script::idstring* slot_names() {
    // The position in this list is the slot number, which save writes into records: reordering the
    // names would make scripts and stored materials disagree.
    static const script::idstring names[Material::slot_count] = {
        script::idstring("diffuse_texture"),           script::idstring("diffuse_texture_2"),
        script::idstring("self_illumination_texture"), script::idstring("opacity_texture"),
        script::idstring("bump_normal_texture"),       script::idstring("distorsion_texture"),
        script::idstring("reflection_texture"),        script::idstring("ambient_texture"),
        script::idstring("specular_texture"),          script::idstring("glossiness_texture"),
        script::idstring("specular_level_texture"),    script::idstring("filter_color_texture"),
        script::idstring("refraction_texture"),        script::idstring("displacement_texture"),
    };
    return names;
}

// 1/255 as the nearest float, slightly above it.
constexpr float from_byte = 0.003921569f;
// The reserved fields of the record: written as below, skipped unread by load.
struct ReservedFields {
    uint32_t leading_words[2] = {0, 0};
    float colours[2][4] = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    uint32_t trailing_words[2] = {0, 0};
};
constexpr uint32_t reserved_bytes = 48;
static_assert(sizeof(ReservedFields) == reserved_bytes, "save writes exactly the reserved bytes that load skips");

// The template the filled slots choose, or null for no choice.
const char* template_for_slots(const std::array<KeptReference<Texture>, Material::slot_count>& t) {
    const auto has = [&](uint32_t slot) { return t[slot] != nullptr; };
    // The first match wins, and a bump texture settles the choice by itself: without reflection or
    // diffuse beside it the result is null, whatever else is filled. The distorsion slot does the
    // same when self-illumination is missing.
    if (has(Material::bump_normal_slot)) {
        if (has(Material::reflection_slot)) return "EnvironmentalReflectionBump";
        return has(Material::diffuse_slot) ? "DiffuseBump" : nullptr;
    }
    if (has(Material::distorsion_slot)) {
        return has(Material::self_illumination_slot) ? "EMBMDistortedSelfIllumination" : nullptr;
    }
    if (has(Material::diffuse_slot)) {
        // Self-illumination goes before reflection: with diffuse and both of these filled, the
        // reflection texture does not affect the choice.
        if (has(Material::self_illumination_slot)) return "DiffuseSelfIllumination";
        if (has(Material::reflection_slot)) return "DiffuseEnvironmentalReflection";
        return "Diffuse";
    }
    return has(Material::reflection_slot) ? "Reflection" : nullptr;
}

}  // namespace

uint32_t Material::slot_of(script::idstring name) {
    const script::idstring* names = slot_names();
    for (uint32_t slot = 0; slot < slot_count; ++slot) {
        if (names[slot] == name) return slot;
    }
    // One past the last slot means an unknown name; callers must test for it before indexing.
    return slot_count;
}

void Material::register_members(script::IdIndex& table) {
    CustomShaderParameterSource::add_script_members(table);
    table.add_member("set_texture", &Material::set_texture);
    table.add_member("render_template", &Material::render_template);
    table.add_member("set_render_template", &Material::set_render_template);
    table.add_member("name", &Material::script_name);
    table.add_member("set_diffuse_color", &Material::set_diffuse_color);
    table.add_member("diffuse_color", &Material::diffuse_color);
    table.add_member("diffuse_color_alpha", &Material::diffuse_color_alpha);
}

Material::Shader::Shader(Material* described) : material(described) {
    word0_value = 1;
    word3_value = 1;
    word4_value = 0;
}

// A null answer means no fog. The render context has to exist even for that answer.
ExponentialFogSP* Material::Shader::exponential_fog() { return require_render_context().fog != 0 ? this : nullptr; }

Texture* Material::Shader::texture(uint32_t slot) {
    const Material* described = material;
    return described != nullptr && slot < slot_count ? described->textures[slot].get() : nullptr;
}

CustomSP* Material::Shader::custom() { return custom_of(material); }

CustomSP* Material::Shader::custom_of(Material* described) {
    // Blocks of shadow volumes carry no material, and so no custom variables.
    if (described == nullptr) return nullptr;
    // A custom source set on the material replaces the material's own variables entirely; the two
    // are not merged.
    CustomSP* const source = described->custom_source;
    return source != nullptr ? source : static_cast<CustomSP*>(described);
}

const RasterizerRecords* Material::Shader::records() const {
    // Never destroyed, as the light list below.
    static const RasterizerRecords* const none = new RasterizerRecords;
    const Material* described = material;
    return described != nullptr ? &described->rasterizer_records : none;
}
// Identity, so positions go to the camera's view matrix as they are.
const Matrix4* Material::Shader::world_matrix() const { return &Matrix4::identity(); }
const Matrix4* Material::Shader::view_matrix() const { return &require_camera().view_matrix(); }
const Matrix4* Material::Shader::projection_matrix() const { return &require_camera().projection_matrix(); }

const void* Material::Shader::lights() const {
    // Never destroyed: blocks owned by static objects may still be asked at exit.
    static const std::vector<Light*>* const none = new std::vector<Light*>;
    // Handed out untyped, so a reader has to cast it back to exactly this vector type. The list is
    // empty but never null.
    return none;
}

namespace {
const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
}

const float* Material::Shader::diffuse() const {
    const Material* described = material;
    return described != nullptr ? described->diffuse : black;
}

const float* Material::Shader::extra_colour() const { return black; }

uint32_t Material::Shader::light_word() const { return require_render_context().light_word; }
uint32_t Material::Shader::fog_word() const { return require_render_context().fog_word; }
float Material::Shader::fog_value() const { return require_render_context().fog_value; }

// ScriptBound starts fresh instead of being copied from `other`. The fields are then filled by the
// same routine that assignment uses.
Material::Material(const Material& other) : ScriptBound() { copy_from(other, true); }

Material& Material::operator=(const Material& other) {
    // Without this test, assigning a material to itself would drop the textures its load still
    // waits for.
    if (&other != this) copy_from(other, true);
    return *this;
}

bool Material::is_a(uint32_t type_id) const {
    return type_id == class_type_id || CustomShaderParameterSource::is_a(type_id);
}

uint32_t Material::type_id() const { return class_type_id; }

void Material::collect_references(CloneManager& manager) const {
    // A material with deep_clone off adds neither itself's textures nor its base's references,
    // matching clone, which then makes no copy.
    if (deep_clone == 0) return;
    CustomShaderParameterSource::collect_references(manager);
    for (Texture* texture : textures) {
        if (texture != nullptr) manager.add_object(texture);
    }
}

Clonable* Material::clone() const {
    if (deep_clone == 0) return nullptr;
    // Held until whole: a copy that runs out of memory part way is deleted.
    auto copy = std::make_unique<Material>();
    // At this point the copy still points at the source's textures; patch_references later passes
    // them through the clone map.
    copy->copy_from(*this, false);
    return copy.release();
}

void Material::patch_references(const CloneMap& map) {
    if (deep_clone == 0) return;
    CustomShaderParameterSource::patch_references(map);
    for (KeptReference<Texture>& texture : textures) texture = map.remap(texture);
}

void Material::copy_from(const Material& source, bool deep) {
    // The one allocating field first, so that a material short of memory stays as it was.
    RasterizerRecords records = source.rasterizer_records;
    CustomShaderParameterSource::copy_from(source, deep);
    rasterizer_records.swap(records);
    render_template_name = source.render_template_name;
    deep_clone = source.deep_clone;
    custom_source = source.custom_source;
    // Dropped before the textures are taken over: a fill left from an earlier load would later
    // overwrite the copied texture. The source's own waiting fills are not carried across.
    for (WaitingFills& fill : texture_fills_) fill.drop();
    textures = source.textures;
    std::copy(std::begin(source.diffuse), std::end(source.diffuse), std::begin(diffuse));
}

void Material::save(Archive& archive, ReferenceMap& references) const {
    // Goes straight to PersistentObject, past the custom parameter base, and nothing below writes
    // the diffuse colour, template name or rasterizer records: the textures are what this record
    // keeps.
    PersistentObject::save(archive, references);
    archive.write(ReservedFields{});
    // Counted beforehand because load needs the number of pairs first. Two filled slots give the
    // count 2 and two pairs of slot and id, 20 bytes in all.
    uint32_t filled = 0;
    for (const Texture* texture : textures) filled += texture != nullptr ? 1 : 0;
    archive.write(filled);
    for (uint32_t slot = 0; slot < slot_count; ++slot) {
        if (textures[slot] == nullptr) continue;
        archive.write(slot);
        archive.write(references.reference_id(textures[slot], false));
    }
}

void Material::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    uint8_t reserved[reserved_bytes];
    archive.read_exact(reserved, reserved_bytes);
    uint32_t filled = 0;
    archive.read(filled);
    stored_byte_count(archive, filled, 2 * sizeof(uint32_t));
    // Requests from an earlier load must go before new ones are made, or they could still write
    // into the slots.
    for (WaitingFills& fill : texture_fills_) fill.drop();
    for (uint32_t i = 0; i < filled; ++i) {
        uint32_t slot = 0;
        uint32_t texture_id = 0;
        archive.read(slot);
        archive.read(texture_id);
        // The slot comes from the archive and indexes two arrays below, so it is checked first.
        // Pairs handled before a bad one have already made their requests.
        if (slot >= slot_count) {
            throw ErrorWithCStack("[Material] Texture slot " + std::to_string(slot) + " beyond the " +
                                  std::to_string(slot_count) + " slots in '" + archive.name() + "'");
        }
        // Only slots named in the record are requested; the others keep the texture they had.
        texture_fills_[slot].request(references, texture_id, textures[slot]);
    }
}

const RenderTemplate* Material::resolve_render_template() const {
    const RenderMethodRegistry& registry = RenderSystem::instance()->registry();
    // A name that is set but not registered is no error: the choice falls through to the filled
    // slots and at last to "Gouraud". The result can still be null if that is not registered
    // either.
    if (render_template_name != script::idstring()) {
        if (const RenderTemplate* named = registry.find_template(render_template_name)) return named;
    }
    if (const char* chosen = template_for_slots(textures)) {
        if (const RenderTemplate* entry = registry.find_template(script::idstring(chosen))) return entry;
    }
    return registry.find_template(script::idstring("Gouraud"));
}

// Tells whether two materials agree in template and textures; the diffuse colour and rasterizer
// records are not compared.
bool Material::matches(const Material& other) const {
    if (resolve_render_template() != other.resolve_render_template()) return false;
    for (uint32_t slot = 0; slot < slot_count; ++slot) {
        const Texture* a = textures[slot];
        const Texture* b = other.textures[slot];
        // An empty slot agrees with any texture, so the relation does not chain: with the same
        // template, a material without an ambient texture matches two others whose ambient
        // textures differ, though those do not match each other.
        if (a == nullptr || b == nullptr || a == b) continue;
        const auto* atlas_a = dynamic_cast<const AtlasSubTexture*>(a);
        const auto* atlas_b = dynamic_cast<const AtlasSubTexture*>(b);
        // Different textures still agree when both are parts of one atlas, since they share its
        // parent.
        if (atlas_a == nullptr || atlas_b == nullptr || atlas_a->parent != atlas_b->parent) return false;
    }
    return true;
}

void Material::set_texture(script::idstring slot_name, TextureWrapper* wrapper) {
    const uint32_t slot = slot_of(slot_name);
    if (slot == slot_count) return;
    // A null wrapper empties the slot.
    textures[slot] = wrapper != nullptr ? wrapper->texture() : nullptr;
    // A load may still be waiting to fill this slot; without the drop it would later replace the
    // texture set here.
    texture_fills_[slot].drop();
}

void Material::set_diffuse_color(const Vector3& colour, float alpha) {
    // Takes colours on a 0 to 255 scale and stores them on 0 to 1, without clamping: 510 is kept
    // as about 2.
    diffuse[0] = colour.x * from_byte;
    diffuse[1] = colour.y * from_byte;
    diffuse[2] = colour.z * from_byte;
    diffuse[3] = alpha * from_byte;
}

Vector3 Material::diffuse_color() const {
    // Fractions are cut, not rounded: a component set as 127.5 is stored as about 0.5 and read
    // back as 127.
    return {std::trunc(diffuse[0] * 255.0f), std::trunc(diffuse[1] * 255.0f), std::trunc(diffuse[2] * 255.0f)};
}

float Material::diffuse_color_alpha() const { return std::trunc(diffuse[3] * 255.0f); }

bool MaterialGroup::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

uint32_t MaterialGroup::type_id() const { return class_type_id; }

void MaterialGroup::save(Archive& archive, ReferenceMap& references) const {
    // The list is the whole record: unlike Material, a group writes no PersistentObject part, and
    // load has to match that.
    write_reference_list(archive, references, materials);
}

void MaterialGroup::load(Archive& archive, ReferenceMap& references) {
    read_reference_list(archive, references, waiting_fills_, materials);
}

}  // namespace kst
