#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "script/idstring.h"
#include "utility/persistent_object.h"

namespace kst {

// A way of drawing that the device's renderer offers: one of its fixed shaders and the parameter sources
// that the shader consumes.
class RenderMethod : public RTTI {
public:
    static constexpr uint32_t class_type_id = 0x37b3539f;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // The device's; copied along with a definition.
    uint32_t device_word = 0;
    // Raised each time the device's custom ids are assigned.
    uint32_t revision = 0;
};

// A method that a render-system document defines.
class DefaultRenderMethod : public RenderMethod {
public:
    static constexpr uint32_t class_type_id = 0x6438560f;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // -1 while a definition is being read.
    int32_t shader_id = -1;
    // One parameter-source id per word of the definition, duplicates kept.
    std::vector<uint32_t> parameter_sources;
};

// The method of a name that templates refer to but no loaded document defines; the device gives it meaning
// through a custom id.
class CustomRenderMethod : public RenderMethod {
public:
    static constexpr uint32_t class_type_id = 0x078b520a;
    static constexpr uint32_t no_custom_id = 0xFFFFFFFF;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    uint32_t device_word2 = 0;
    uint32_t custom_id = no_custom_id;
};

inline constexpr float lowest_lod_distance = -3.4028235e38f;
inline constexpr float highest_lod_distance = 3.4028235e38f;

// One choice of a technique: the method and the view distances over which it applies.
struct MethodChoice {
    RenderMethod* method = nullptr;
    bool has_lod_distance = false;
    float lod_start = lowest_lod_distance;
    float lod_end = highest_lod_distance;
};

// The choices of one technique of a template, in order of preference.
struct TemplateTechnique {
    uint32_t id = 0;
    std::vector<MethodChoice> choices;
};

// A resolved render template: renderables and draw batches point at it until the registry's generation
// changes. It holds only the techniques it defines, by ascending technique id: technique ids count every name
// the registry has met, so a list indexed by id would grow with the number of templates.
struct RenderTemplate {
    std::vector<TemplateTechnique> techniques;
    int32_t sort_value = 0;
    script::idstring name;

    // The choices of a technique id, or null when the template does not define it.
    const std::vector<MethodChoice>* find_technique(uint32_t id) const {
        const auto found =
            std::lower_bound(techniques.begin(), techniques.end(), id,
                             [](const TemplateTechnique& entry, uint32_t key) { return entry.id < key; });
        return found != techniques.end() && found->id == id ? &found->choices : nullptr;
    }
};

// What one document states, before resolution.
struct MethodReference {
    script::idstring method;
    bool has_lod_distance = false;
    float lod_start = lowest_lod_distance;
    float lod_end = highest_lod_distance;
};

struct TemplateDefinition {
    // Technique name to method references in document order.
    std::map<script::idstring, std::vector<MethodReference>> techniques;
    int32_t sort_value = 0;
};

struct RenderDocument {
    std::map<script::idstring, TemplateDefinition> templates;
    std::map<script::idstring, DefaultRenderMethod> methods;
    bool permanent = false;
};

}  // namespace kst
