/*
 * Turns the render templates of the loaded XML documents into one sorted list that devices and
 * batches look up by name. Loading, reloading and clearing change the set of documents or their
 * order. A full resolve pass then walks them newest first, binds template techniques to shared
 * method objects, drops what is no longer named and notifies the device holder. Pointers handed
 * out by the look-ups depend on that pass, so a template pointer must be looked up again after
 * each change.
 */
#include "render/render_method_registry.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/strings.h"
#include "render/api/device_holder.h"
#include "script/libraries/stats_block.h"
#include "script/number_conversion.h"
#include "utility/archive.h"
#include "utility/data_store.h"
#include "xml/xml_document.h"

namespace kst {

namespace {

struct ShaderName {
    const char* name;
    int32_t id;
};

// There is no shader 10.
constexpr ShaderName shader_names[] = {
    {"White", 0},
    {"Gouraud", 1},
    {"GouraudDiffuse", 2},
    {"GouraudDiffuseClamp", 3},
    {"SelfIllumination", 4},
    {"GouraudDiffuseSelfIllumination", 5},
    {"Reflection", 6},
    {"GouraudDiffuseReflection", 7},
    {"GouraudTextureBlend", 8},
    {"PerPixelDiffuse1", 9},
    {"PerPixelCubicReflection", 11},
    {"SelfIlluminationEMBMDistorted", 12},
};

// The position is the id: "transform" is 0 and "cubic_reflection_worldspace" is 3, so reordering
// this list changes the ids.
constexpr const char* parameter_source_names[] = {"transform", "light", "emissive_vertex",
                                                  "cubic_reflection_worldspace"};

// A text's optional sign and leading decimal digits, 0 when there are none; saturated at the int range.
int32_t leading_integer(const std::string& text) {
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    // Where long has 64 bits, 3000000000 would not survive the cast; clamped first, it becomes
    // 2147483647.
    return int32_t(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// A name the block lacks fails the term. A bare name needs a true boolean; with a value, its first
// character decides whether a number or a string is compared.
bool term_met(const std::string& term, const StatsBlock& block) {
    std::vector<std::string> pieces;
    split_string(pieces, term, "=", false);
    // A term of nothing but "=" names nothing and so asks for nothing.
    if (pieces.empty()) return true;
    const int index = block.find_index(script::idstring(pieces[0]));
    if (index < 0) return false;
    const int32_t type = block.value_type_at(index);
    if (pieces.size() == 1) return type == StatsBlock::BOOLEAN && block.get_bool_at(index);
    const std::string& value = pieces[1];
    if (value[0] >= '0' && value[0] <= '9') {
        // Both sides lose their tail: "level=2x" reads as 2 and is met by a stored 2.9, which
        // truncates to 2.
        return type == StatsBlock::NUMBER && script::trunc_to_i32(block.get_number_at(index)) == leading_integer(value);
    }
    // A value such as "-1" does not begin with a digit, so it lands here and is met only by a
    // string, not by a number.
    return type == StatsBlock::STRING && block.get_string_at(index) == value;
}

// The counter is shared by all registries, so a registry made after another one never repeats its
// stamps. The first stamp is 1, which leaves 0 free to mean "none taken".
uint64_t next_template_stamp() {
    static uint64_t last_stamp = 0;
    return ++last_stamp;
}

}  // namespace

RenderMethodRegistry::RenderMethodRegistry(const RenderDeviceHolder& holder)
    : holder_(holder), template_stamp_(next_template_stamp()) {
    for (const ShaderName& shader : shader_names) shader_ids_[script::idstring(shader.name)] = shader.id;
    for (uint32_t id = 0; id < std::size(parameter_source_names); ++id) {
        parameter_source_ids_[parameter_source_names[id]] = id;
    }
    // Takes id 0 before any document is read; the next technique met gets the size of the map, 1.
    technique_ids_[script::idstring("default")] = 0;
}

// Clearing also notifies the holder, so the holder must still be alive here.
RenderMethodRegistry::~RenderMethodRegistry() { clear(true); }

void RenderMethodRegistry::load_xml(const std::string& text, const std::string& name, bool permanent) {
    XMLDocument document;
    // Parse errors name the document and the line.
    Archive archive(name, new ConstMemoryDataStore(text.data(), uint32_t(text.size())), 0, text.size(), false);
    if (!document.parse(archive)) return;
    parse_root(document, script::idstring(name), permanent);
}

// A path already held is not read again: its kept definitions become the newest and win over the
// others, and the permanent argument has no effect.
void RenderMethodRegistry::reload(const std::string& path, bool permanent) {
    const script::idstring name(path);
    if (documents_.count(name) != 0) {
        make_newest(name);
        changed();
        return;
    }
    XMLDocument document;
    if (!document.load(path)) return;
    parse_root(document, name, permanent);
}

void RenderMethodRegistry::clear(bool all) {
    for (auto it = documents_.begin(); it != documents_.end();) {
        if (all || !it->second.permanent) {
            // The name goes from the load order first, while the key it is read from still exists.
            // A name left behind would make the documents_.at() calls of the resolve pass throw.
            load_order_.erase(std::remove(load_order_.begin(), load_order_.end(), it->first), load_order_.end());
            it = documents_.erase(it);
        } else {
            ++it;
        }
    }
    changed();
}

// The device is notified inside resolve_all(), before the stamp moves, so a stamp read during that
// notice is still the previous one.
void RenderMethodRegistry::changed() {
    resolve_all();
    ++generation_;
    template_stamp_ = next_template_stamp();
}

void RenderMethodRegistry::make_newest(script::idstring name) {
    load_order_.erase(std::remove(load_order_.begin(), load_order_.end(), name), load_order_.end());
    load_order_.push_back(name);
}

const RenderTemplate* RenderMethodRegistry::find_template(script::idstring name) const {
    const auto it = template_index_.find(name);
    return it == template_index_.end() ? nullptr : &templates_[it->second];
}

const RenderMethod* RenderMethodRegistry::find_method(script::idstring name) const {
    const auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : it->second.get();
}

int32_t RenderMethodRegistry::technique_id(script::idstring name) const {
    const auto it = technique_ids_.find(name);
    return it == technique_ids_.end() ? -1 : int32_t(it->second);
}

std::vector<script::idstring> RenderMethodRegistry::load_order() const { return load_order_; }

// Terms joined by "|" must all hold: "a|b=2" needs a to be true and b to be 2. Without a block, or
// with empty text, the requirements are met.
bool RenderMethodRegistry::requirements_met(const std::string& text, const StatsBlock* block) {
    if (block == nullptr || text.empty()) return true;
    std::vector<std::string> terms;
    split_string(terms, text, "|", false);
    return std::all_of(terms.begin(), terms.end(), [&](const std::string& term) { return term_met(term, *block); });
}

// Custom methods missing from the table lose their id, and the revision rises even when the id
// stays the same. Methods with a definition are left alone.
void RenderMethodRegistry::assign_custom_ids(const std::map<script::idstring, uint32_t>& table, bool skip) {
    if (skip) return;
    for (auto& [name, method] : methods_) {
        if (!method->is_a(CustomRenderMethod::class_type_id)) continue;
        const auto it = table.find(name);
        static_cast<CustomRenderMethod&>(*method).custom_id =
            it == table.end() ? CustomRenderMethod::no_custom_id : it->second;
        ++method->revision;
    }
}

void RenderMethodRegistry::resolve_all() {
    std::set<script::idstring> templates_seen;
    std::set<script::idstring> methods_seen;
    // The index still holds the positions of the previous pass; templates met for the first time join it at
    // the end of the sequence.
    for (auto document = load_order_.rbegin(); document != load_order_.rend(); ++document) {
        for (const auto& [name, definition] : documents_.at(*document).templates) {
            // Walking newest first, the first definition met wins: with load order A, B and a
            // template in both, B's is used and A's is skipped.
            if (!templates_seen.insert(name).second) continue;
            const auto [position, added] = template_index_.try_emplace(name, templates_.size());
            if (added) templates_.push_back(RenderTemplate{{}, 0, name});
            resolve_template(templates_[position->second], definition, methods_seen);
        }
    }
    // Erasing and sorting wait until the walk is over, because both shift the positions that the
    // index still supplies during it.
    std::erase_if(templates_, [&](const RenderTemplate& entry) { return templates_seen.count(entry.name) == 0; });
    std::erase_if(methods_, [&](const auto& entry) { return methods_seen.count(entry.first) == 0; });
    // Templates of equal sort value keep their order from the previous pass, with new ones behind
    // them.
    std::stable_sort(templates_.begin(), templates_.end(),
                     [](const RenderTemplate& a, const RenderTemplate& b) { return a.sort_value < b.sort_value; });
    template_index_.clear();
    for (size_t position = 0; position < templates_.size(); ++position) {
        template_index_[templates_[position].name] = position;
    }
    // Comes last, so that a device looking up templates from within the notice finds the list and
    // its index in agreement.
    holder_.render_methods_changed();
}

void RenderMethodRegistry::resolve_template(RenderTemplate& entry, const TemplateDefinition& definition,
                                            std::set<script::idstring>& methods_seen) {
    entry.techniques.clear();
    entry.sort_value = definition.sort_value;
    for (const auto& [technique, references] : definition.techniques) {
        // Ids outlive the pass: a technique keeps its number even when its documents are cleared.
        const auto [id_entry, added] = technique_ids_.try_emplace(technique, uint32_t(technique_ids_.size()));
        TemplateTechnique& resolved = entry.techniques.emplace_back();
        resolved.id = id_entry->second;
        for (const MethodReference& reference : references) {
            RenderMethod* method = nullptr;
            // Each method is resolved once per pass and then shared, so no template resolved
            // earlier in the pass is left with a pointer to a replaced object.
            if (methods_seen.count(reference.method) != 0) {
                method = methods_.at(reference.method).get();
            } else {
                method = get_or_create_method(reference.method, find_method_definition(reference.method));
                methods_seen.insert(reference.method);
            }
            resolved.choices.push_back({method, reference.has_lod_distance, reference.lod_start, reference.lod_end});
        }
    }
    // Definitions are walked by technique name; ids were given in the order names were first met.
    std::sort(entry.techniques.begin(), entry.techniques.end(),
              [](const TemplateTechnique& a, const TemplateTechnique& b) { return a.id < b.id; });
}

// The newest document defining the method wins, even over the document the template came from.
const DefaultRenderMethod* RenderMethodRegistry::find_method_definition(script::idstring name) const {
    for (auto document = load_order_.rbegin(); document != load_order_.rend(); ++document) {
        const auto& methods = documents_.at(*document).methods;
        const auto it = methods.find(name);
        if (it != methods.end()) return &it->second;
    }
    return nullptr;
}

// An existing defined method is overwritten in place and keeps its address. A custom method is
// replaced by a new object once a definition appears, which ends the old pointer. A name without
// any definition gets a custom method, kept across later passes while a template still names it.
RenderMethod* RenderMethodRegistry::get_or_create_method(script::idstring name, const DefaultRenderMethod* definition) {
    std::unique_ptr<RenderMethod>& slot = methods_[name];
    if (slot != nullptr && slot->is_a(DefaultRenderMethod::class_type_id)) {
        // A method whose document is gone keeps its last definition.
        if (definition != nullptr) static_cast<DefaultRenderMethod&>(*slot) = *definition;
        return slot.get();
    }
    if (definition != nullptr) {
        slot = std::make_unique<DefaultRenderMethod>(*definition);
    } else if (slot == nullptr) {
        slot = std::make_unique<CustomRenderMethod>();
    }
    return slot.get();
}

}  // namespace kst
