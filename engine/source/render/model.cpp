#include "render/model.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/errors.h"
#include "render/api/render_context.h"
#include "render/api/render_device.h"
#include "render/bones.h"
#include "render/custom_sp.h"
#include "render/geometry.h"
#include "render/producers.h"
#include "render/render_method_registry.h"
#include "render/render_system.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/light_set.h"
#include "script/containers/script_vector.h"
#include "script/libraries/math_values.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

// The stored form of one draw.
struct StoredRecord {
    uint32_t kind;
    uint32_t first;
    uint32_t count;
    uint32_t start_index;
    uint32_t vertex_count;
    uint32_t material_index;
};
static_assert(sizeof(StoredRecord) == 24);

const float* white_cube() {
    static const float cube[6][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                                     {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    return cube[0];
}

bool has_material_name(const Material* material, script::idstring name) {
    return name == script::idstring() || (material != nullptr && material->name() == name);
}

}  // namespace

// ---- parameter blocks

Model::ShaderParameters::ShaderParameters(Model* owner) : Shader(nullptr), model(owner) {}

Model::ShaderParameters::ShaderParameters(const ShaderParameters& other)
    : Shader(other),
      MatrixBlendingSP(),
      BoundingVolumeSP(),
      model(other.model),
      batch_index(other.batch_index),
      template_override(other.template_override) {}

Model::ShaderParameters::~ShaderParameters() = default;

CustomSP* Model::ShaderParameters::own_custom() { return Shader::custom(); }

CustomSP* Model::ShaderParameters::custom() {
    if (!combiner_) return own_custom();
    follow_own_custom();
    return combiner_.get();
}

void Model::ShaderParameters::follow_own_custom() { follow_own_custom(prepare_own_custom(own_custom())); }

void Model::ShaderParameters::follow_own_custom(const KeptReference<CustomSP>& own) {
    // The entry stands while it names the present answer, or while there is none and no entry.
    if (combined_own_.get() == own.get() && (own != nullptr || combined_own_.named() == nullptr)) return;
    // A gone former is no former: its entry is dropped and the present answer goes first, where the own one stands.
    combiner_->replace_source(combined_own_.get(), own);
    combined_own_ = own;
}

KeptReference<CustomSP> Model::ShaderParameters::prepare_own_custom(CustomSP* own) {
    KeptReference<CustomSP> held(own);
    if (combiner_) combiner_->reserve_replacement();
    return held;
}

void Model::ShaderParameters::set_material(Material* given) {
    const KeptReference<Material> held(given);
    set_material(held, prepare_material(given));
}

KeptReference<CustomSP> Model::ShaderParameters::prepare_material(Material* given) {
    // Without a combiner the own answer is read from the material when asked.
    return combiner_ ? prepare_own_custom(Material::Shader::custom_of(given)) : KeptReference<CustomSP>();
}

void Model::ShaderParameters::set_material(const KeptReference<Material>& given, const KeptReference<CustomSP>& own) {
    material = given;
    if (combiner_) follow_own_custom(own);
}

const Matrix4* Model::ShaderParameters::world_matrix() const { return &model->world; }

uint32_t Model::ShaderParameters::word2() const { return (model->flags & rasterizer_setting_flag) != 0 ? 0 : 2; }

script::idstring Model::ShaderParameters::template_name() const {
    if (template_override != script::idstring()) return template_override;
    const Material* described = material;
    return described != nullptr ? described->render_template_name : script::idstring();
}

const void* Model::ShaderParameters::lights() const {
    return model->light_set != nullptr ? &model->light_set->light_list() : Shader::lights();
}

Light* Model::ShaderParameters::light_at(uint32_t index, bool second_list) const {
    const LightSelection* selection = model->light_selection;
    return selection != nullptr ? selection->light(index, second_list) : nullptr;
}

const float* Model::ShaderParameters::ambient_cube() const {
    return model->light_selection != nullptr ? blend_ambient_cube(*model->light_selection) : white_cube();
}

const void* Model::ShaderParameters::matrices() const {
    // The palettes that the matrices have been pointed at, which the public list may outnumber.
    if (model->bones == nullptr || batch_index >= model->bones->palette_count()) return nullptr;
    return &model->bones->palette(batch_index);
}

const BoundingVolume* Model::ShaderParameters::bounding_volume() const { return &model->bounding_volume(); }

void Model::ShaderParameters::add_custom_source(CustomSP* source) {
    const KeptReference<CustomSP> held(source);
    SourceAddition addition = prepare_source_addition(held);
    add_custom_source(addition, held);
}

Model::ShaderParameters::SourceAddition Model::ShaderParameters::prepare_source_addition(
    const KeptReference<CustomSP>& source) {
    SourceAddition addition{nullptr, KeptReference<CustomSP>(own_custom())};
    if (combiner_) {
        // Room for the own answer's entry and the source.
        combiner_->reserve_entries(2);
        return addition;
    }
    // Taken only when whole: a combiner short of memory without the own answer would answer defaults for good.
    addition.combiner = std::make_unique<CustomSPCombiner>();
    // The own answer is put in place, not added: taking back an added source never takes it.
    addition.combiner->replace_source(nullptr, addition.own);
    addition.combiner->add_source(source);
    return addition;
}

void Model::ShaderParameters::add_custom_source(SourceAddition& addition,
                                                const KeptReference<CustomSP>& source) noexcept {
    if (addition.combiner) {
        combiner_ = std::move(addition.combiner);
        combined_own_ = addition.own;
        return;
    }
    follow_own_custom(addition.own);
    combiner_->add_source(source);
}

void Model::ShaderParameters::remove_custom_source(CustomSP* source) {
    const KeptReference<CustomSP> own = prepare_source_removal();
    model->prepare_letting_go(0, 0, 1);
    remove_custom_source(own, source);
}

KeptReference<CustomSP> Model::ShaderParameters::prepare_source_removal() {
    return combiner_ ? prepare_own_custom(own_custom()) : KeptReference<CustomSP>();
}

void Model::ShaderParameters::remove_custom_source(const KeptReference<CustomSP>& own, CustomSP* source) noexcept {
    if (!combiner_) return;
    follow_own_custom(own);
    // Takes back only the source's adding: the own answer's entry is put in place, never added.
    combiner_->remove_source(source);
    // Only the own answer left, not added besides: the block answers it without a combiner. With no own answer
    // the extra sources stay in the combiner.
    if (combined_own_ != nullptr && combiner_->entry_count() == 1 && !combiner_->is_added(combined_own_)) {
        model->let_go(combiner_);
    }
}

// ---- the model

// A draw in progress, and what it checked when it began.
class Model::Drawing : public DrawInProgress {
public:
    explicit Drawing(Model& model)
        : DrawInProgress(model.drawing_), records_stamp(model.records_stamp_), model_(model) {}
    ~Drawing() {
        if (gone()) return;
        leave();
        if (outer == nullptr) model_.let_go_ = LetGo();
    }

    const uint64_t records_stamp;
    // The registry the records' templates name, once they are looked up.
    uint64_t template_stamp = 0;
    // What the deleted model held, kept by the outermost draw until it ends: the device may still read it.
    LetGo let_go;
    std::vector<std::unique_ptr<ModelBatch>> records;
    std::vector<std::unique_ptr<ModelBatch>> whole_records;
    std::vector<std::unique_ptr<ShaderParameters>> blocks;

private:
    Model& model_;
};

void Model::prepare_letting_go(size_t records, size_t blocks, size_t combiners) {
    if (drawing_ == nullptr) return;
    let_go_.records.reserve(let_go_.records.size() + records);
    let_go_.blocks.reserve(let_go_.blocks.size() + blocks);
    let_go_.combiners.reserve(let_go_.combiners.size() + combiners);
}

void Model::let_go(std::vector<std::unique_ptr<ModelBatch>>& records) noexcept {
    ++records_stamp_;
    if (drawing_ != nullptr) {
        for (auto& record : records) let_go_.records.push_back(std::move(record));
    }
    records.clear();
}

void Model::let_go(std::vector<std::unique_ptr<ShaderParameters>>& blocks) noexcept {
    if (drawing_ != nullptr) {
        for (auto& block : blocks) let_go_.blocks.push_back(std::move(block));
    }
    blocks.clear();
}

void Model::let_go(std::unique_ptr<CustomSPCombiner>& combiner) noexcept {
    if (drawing_ != nullptr) {
        let_go_.combiners.push_back(std::move(combiner));
    } else {
        combiner.reset();
    }
}

void Model::add_script_members(script::IdIndex& table) {
    RenderableObject3D::add_script_members(table);
    table.add_member("has_bones", &Model::has_bones);
    table.add_member("has_opacity", &Model::has_opacity);
    table.add_member("cast_shadows", &Model::cast_shadows);
    table.add_member("materials", &Model::script_materials);
    table.add_member("ambient_cube", &Model::script_ambient_cube);
}

script::ScriptVector* Model::script_materials() const {
    auto values = std::make_unique<script::ScriptVector>(true);
    for (Material* material : materials_) {
        values->push_back(material != nullptr ? material->to_script_value() : script::ScriptValue());
    }
    return values.release();
}

script::ScriptVector* Model::script_ambient_cube() const {
    if (light_selection == nullptr) return nullptr;
    const float* cube = blend_ambient_cube(*light_selection);
    auto values = std::make_unique<script::ScriptVector>(true);
    for (int32_t side = 0; side < 6; ++side) {
        const float* colour = cube + 4 * side;
        values->push_back(script::make_value(Vector3{colour[0], colour[1], colour[2]}));
    }
    return values.release();
}

namespace {

// Whether `blended`, what an entry named when the cube was blended, is the object the entry names now: both
// none, or the same object still alive (a deleted one never matches, nor does one made at its address).
template <class T>
bool names_the_same(const KeptReference<T>& blended, const T* now) {
    return blended.named() == nullptr ? now == nullptr : blended.get() != nullptr && blended.get() == now;
}

bool cube_is_current(const LightSelection& selection) {
    if (selection.cube_stamp != selection.owner->stamp) return false;
    if (!names_the_same(selection.cube_owner, selection.owner.get())) return false;
    for (uint32_t entry = 0; entry < LightSelection::ambient_source_count; ++entry) {
        if (!names_the_same(selection.cube_sources[entry], selection.ambient_sources[entry].get())) return false;
    }
    return true;
}

}  // namespace

const float* blend_ambient_cube(LightSelection& selection) {
    float* const cube = selection.cached_cube[0];
    // An owner deleted while named: where it was is not known; the cube stays as it is.
    const Object3D* owner = selection.owner;
    if (owner == nullptr || cube_is_current(selection)) return cube;
    const uint32_t stamp = owner->stamp;
    const Vector3 at = owner->world_position();
    const Light* kept[LightSelection::ambient_source_count];
    float weights[LightSelection::ambient_source_count];
    size_t count = 0;
    float reference = 0.0f, total = 0.0f;
    for (const Light* light : selection.ambient_sources) {
        if (light == nullptr) continue;
        const float distance = (light->world_position() - at).length_squared();
        weights[count] = count == 0 ? 1.0f : reference / distance;
        if (count == 0) reference = distance;
        total += weights[count];
        kept[count++] = light;
    }
    if (count == 0) return cube;
    const float inverse_total = 1.0f / total;
    for (int32_t side = 0; side < Light::ambient_cube_sides; ++side) {
        float* colour = cube + 4 * side;
        std::fill(colour, colour + 4, 0.0f);
        for (size_t k = 0; k < count; ++k) {
            const float factor = weights[k] * inverse_total;
            const Color& source = kept[k]->ambient_cube_color(side);
            colour[0] += source.r * factor;
            colour[1] += source.g * factor;
            colour[2] += source.b * factor;
            colour[3] += source.a * factor;
        }
    }
    // What each entry reads now (a light deleted while named: none). The owner last: a key left half written by
    // a failed allocation names no owner and matches nothing.
    selection.cube_owner = nullptr;
    for (uint32_t entry = 0; entry < LightSelection::ambient_source_count; ++entry) {
        selection.cube_sources[entry] = selection.ambient_sources[entry].get();
    }
    selection.cube_owner = selection.owner.get();
    selection.cube_stamp = stamp;
    return cube;
}

Model::Model(const Model& other) : ScriptBound(other), IdentifiedObject(other) {
    Records records = records_copied_from(other);
    take_records(records);
}

Model& Model::operator=(const Model& other) {
    if (&other == this) return *this;
    // Everything that may run out of memory is made aside first, then taken: an assignment short of memory
    // leaves the model as it was, its records never naming the other's blocks.
    Records records = records_copied_from(other);
    RenderableObject3D::assign(other);
    IdentifiedObject::operator=(other);
    take_records(records);
    return *this;
}

Model::Records Model::records_copied_from(const Model& other) {
    Records records;
    records.batches.reserve(other.batches_.size());
    for (const auto& record : other.batches_) records.batches.push_back(std::make_unique<ModelBatch>(*record));
    records.materials = other.materials_;
    records.material_indices = other.material_indices_;
    records.members =
        Members{other.material_group, other.light_set,        other.flags, other.bounding_volume_, other.bones,
                other.always_visible, other.sort_key_override};
    records.kept_blocks = parameters_.size();
    // Named as this model will be: with the other's name and prefix, which an assignment takes.
    prepare_records(records, other, true);
    return records;
}

void Model::prepare_records(Records& records, const Model& named_as, bool linked) {
    const size_t count = records.batches.size();
    records.kept_blocks = std::min({records.kept_blocks, count, parameters_.size()});
    const size_t kept = records.kept_blocks;
    for (size_t i = kept + records.added_blocks.size(); i < count; ++i) {
        records.added_blocks.push_back(std::make_unique<ShaderParameters>(this));
    }
    parameters_.reserve(kept + records.added_blocks.size());
    for (size_t i = 0; i < count; ++i) {
        ModelBatch& record = *records.batches[i];
        record.parameters = i < kept ? parameters_[i].get() : records.added_blocks[i - kept].get();
        if (linked) record.name = named_as.batch_name(records.materials[i]);
    }
    if (linked) {
        // The bones taken with the records decide, as they will be this model's.
        records.whole_batches =
            whole_batches_of(records.batches, records.members ? records.members->bones.get() : bones.get());
    }
    records.owns = prepare_blocks(records.materials, kept);
    records.former_blocks.reserve(parameters_.size() - kept);
    prepare_letting_go(batches_.size() + whole_batches_.size(), parameters_.size() - kept, 0);
}

void Model::take_records(Records& records) noexcept {
    // What a load still waits for is no longer wanted in the records and members given instead.
    record_fills_.drop();
    ++records_stamp_;
    batches_.swap(records.batches);
    materials_.swap(records.materials);
    material_indices_.swap(records.material_indices);
    whole_batches_.swap(records.whole_batches);
    while (parameters_.size() > records.kept_blocks) {
        records.former_blocks.push_back(std::move(parameters_.back()));
        parameters_.pop_back();
    }
    for (auto& block : records.added_blocks) parameters_.push_back(std::move(block));
    records.added_blocks.clear();
    if (records.members) {
        member_fills_.drop();
        const Members& members = *records.members;
        material_group = members.material_group;
        light_set = members.light_set;
        flags = members.flags;
        bounding_volume_ = members.bounding_volume;
        bones = members.bones;
        always_visible = members.always_visible;
        sort_key_override = members.sort_key_override;
    }
    link_blocks(records.owns);
    // The model is whole: the former ones may go now (kept until the draw ends while it draws).
    let_go(records.batches);
    let_go(records.whole_batches);
    let_go(records.former_blocks);
}

Model::~Model() {
    // Every draw of a model is a Drawing.
    auto* outermost = static_cast<Drawing*>(DrawInProgress::end_all(drawing_));
    if (outermost == nullptr) return;
    outermost->let_go = std::move(let_go_);
    outermost->records = std::move(batches_);
    outermost->whole_records = std::move(whole_batches_);
    outermost->blocks = std::move(parameters_);
}

bool Model::is_a(uint32_t type_id) const { return type_id == class_type_id || RenderableObject3D::is_a(type_id); }
uint32_t Model::type_id() const { return class_type_id; }

void Model::collect_references(CloneManager& manager) const {
    Object3D::collect_references(manager);
    for (const auto& record : batches_) {
        for (GeometryProducer* producer : record->producers) manager.add_object(producer);
    }
    for (Material* material : materials_) manager.add_object(material);
    if (bones != nullptr) manager.add_object(bones);
}

Clonable* Model::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    std::unique_ptr<Model> copy(new Model(*this));
    prepare_clone(*copy);
    return copy.release();
}

void Model::patch_references(const CloneMap& map) {
    Object3D::patch_references(map);
    for (auto& record : batches_) {
        for (KeptReference<GeometryProducer>& producer : record->producers) producer = map.remap(producer);
    }
    for (KeptReference<Material>& material : materials_) material = map.remap(material);
    bones = map.remap(bones);
}

void Model::after_clone() {
    Object3D::after_clone();
    Link link = prepare_link(materials_);
    take_link(link);
}

void Model::load(Archive& archive, ReferenceMap& references) {
    Object3D::load(archive, references);
    uint32_t mode = 0, vertex_producer_id = 0, index_producer_id = 0, count = 0;
    archive.read(mode);
    archive.read(vertex_producer_id);
    archive.read(index_producer_id);
    archive.read(count);
    stored_byte_count(archive, count, sizeof(StoredRecord));
    // The whole record is read aside: a record cut short leaves the model as it was, and no reference is asked
    // for before the records it fills are the model's.
    Records loaded;
    loaded.batches.reserve(count);
    loaded.material_indices.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        StoredRecord stored{};
        archive.read(stored);
        auto record = std::make_unique<ModelBatch>();
        record->kind = stored.kind;
        record->first = stored.first;
        record->count = stored.count;
        record->start_index = stored.start_index;
        record->vertex_count = stored.vertex_count;
        record->mode = mode;
        record->producers.push_back(nullptr);
        loaded.material_indices.push_back(stored.material_index);
        loaded.batches.push_back(std::move(record));
    }
    loaded.materials.resize(count);
    // The references are asked for once the records are in; a load keeps what it does not store.
    Members members;
    members.always_visible = always_visible;
    members.sort_key_override = sort_key_override;
    uint32_t group_id = 0, light_set_id = 0, bones_id = 0;
    archive.read(group_id);
    archive.read(light_set_id);
    archive.read(members.flags);
    archive.read(members.bounding_volume);
    archive.read(bones_id);
    loaded.members = std::move(members);
    prepare_records(loaded, *this, false);
    take_records(loaded);
    for (auto& record : batches_) {
        record_fills_.request(references, vertex_producer_id, record->producers.front());
        record_fills_.request(references, index_producer_id, record->index_producer);
    }
    member_fills_.request(references, group_id, material_group);
    member_fills_.request(references, light_set_id, light_set);
    member_fills_.request(references, bones_id, bones);
}

void Model::refuse_unloadable_save() const {
    if (batches_.empty()) return;
    const std::string model = "[Model] '" + name().str() + "' ";
    if (material_group == nullptr) throw ErrorWithCStack(model + "has draws but no material group");
    const ModelBatch& first = *batches_.front();
    if (first.producers.size() != 1 || first.producers.front() == nullptr) {
        throw ErrorWithCStack(model + "has draws but not one vertex producer");
    }
    if (first.index_producer == nullptr) throw ErrorWithCStack(model + "has draws but no index producer");
    const std::vector<KeptReference<Material>>& group = material_group->materials;
    for (size_t i = 0; i < batches_.size(); ++i) {
        const ModelBatch& record = *batches_[i];
        const std::string which = model + "record " + std::to_string(i) + " ";
        if (materials_[i] == nullptr) throw ErrorWithCStack(which + "draws a material that no longer exists");
        if (record.producers != first.producers || record.index_producer != first.index_producer ||
            record.mode != first.mode) {
            throw ErrorWithCStack(which +
                                  "draws other producers or another mode than the first, which the record "
                                  "keeps for all");
        }
        const uint32_t index = material_indices_[i];
        if (index >= group.size() || group[index] == nullptr || group[index] != materials_[i]) {
            throw ErrorWithCStack(which + "draws a material that entry " + std::to_string(index) +
                                  " of its material group does not hold (the group was set or changed after "
                                  "set_batches, or lacks it)");
        }
    }
}

void Model::save(Archive& archive, ReferenceMap& references) const {
    // Refused before a byte is written: a load would refuse the model, or draw it with other materials.
    refuse_unloadable_save();
    Object3D::save(archive, references);
    const ModelBatch* first = batches_.empty() ? nullptr : batches_.front().get();
    const GeometryProducer* vertex_producer =
        first != nullptr && !first->producers.empty() ? first->producers.front() : nullptr;
    archive.write(first != nullptr ? first->mode : 0u);
    archive.write(references.reference_id(vertex_producer, false));
    archive.write(references.reference_id(first != nullptr ? first->index_producer : nullptr, false));
    archive.write(static_cast<uint32_t>(batches_.size()));
    for (size_t i = 0; i < batches_.size(); ++i) {
        const ModelBatch& record = *batches_[i];
        const StoredRecord stored{record.kind,        record.first,        record.count,
                                  record.start_index, record.vertex_count, material_indices_[i]};
        archive.write(stored);
    }
    archive.write(references.reference_id(material_group, false));
    archive.write(references.reference_id(light_set, false));
    archive.write(flags);
    archive.write(bounding_volume_);
    archive.write(references.reference_id(bones, false));
}

void Model::post_load() {
    // Every check that may refuse the model, and everything that may run out of memory, comes before the first
    // change: a post_load that throws leaves the model as it was, drawing the materials it reports.
    if (!batches_.empty() && material_group == nullptr) {
        throw ErrorWithCStack("[Model] '" + name().str() + "' has draws but no material group");
    }
    std::vector<KeptReference<Material>> materials(batches_.size());
    for (size_t i = 0; i < batches_.size(); ++i) {
        if (material_indices_[i] >= material_group->materials.size()) {
            throw ErrorWithCStack("[Model] '" + name().str() + "' names material " +
                                  std::to_string(material_indices_[i]) + " of a group of " +
                                  std::to_string(material_group->materials.size()));
        }
        materials[i] = material_group->materials[material_indices_[i]];
        if (materials[i] == nullptr) {
            throw ErrorWithCStack("[Model] '" + name().str() + "' draws record " + std::to_string(i) +
                                  " with an empty entry of its material group");
        }
    }
    // The device draws every record from the shared producers (a reference of id 0, or to an object of another
    // type, leaves them null; records the host gave may have none).
    if (!batches_.empty()) {
        const ModelBatch& first = *batches_.front();
        if (first.producers.empty() || first.producers.front() == nullptr) {
            throw ErrorWithCStack("[Model] '" + name().str() + "' has draws but no vertex producer");
        }
        if (first.index_producer == nullptr) {
            throw ErrorWithCStack("[Model] '" + name().str() + "' has draws but no index producer");
        }
    }
    Link link = prepare_link(std::move(materials));
    Object3D::post_load();
    take_link(link);
}

Model::Link Model::prepare_link(std::vector<KeptReference<Material>> materials) {
    Link link;
    link.names.reserve(materials.size());
    for (const KeptReference<Material>& material : materials) link.names.push_back(batch_name(material));
    link.owns = prepare_blocks(materials, parameters_.size());
    link.whole_batches = whole_batches_of(batches_, bones);
    prepare_letting_go(whole_batches_.size(), 0, 0);
    link.materials = std::move(materials);
    return link;
}

void Model::take_link(Link& link) noexcept {
    materials_.swap(link.materials);
    for (size_t i = 0; i < batches_.size(); ++i) {
        batches_[i]->parameters = parameters_[i].get();
        batches_[i]->name = link.names[i];
    }
    // Whole-model draw i is drawn with block i, as record i is (a model without bones has one, from record 0).
    for (size_t i = 0; i < link.whole_batches.size(); ++i) {
        link.whole_batches[i]->parameters = parameters_[i].get();
        link.whole_batches[i]->name = link.names[i];
    }
    link_blocks(link.owns);
    whole_batches_.swap(link.whole_batches);
    let_go(link.whole_batches);
}

std::vector<KeptReference<CustomSP>> Model::prepare_blocks(const std::vector<KeptReference<Material>>& materials,
                                                           size_t kept) {
    std::vector<KeptReference<CustomSP>> owns(materials.size());
    for (size_t i = 0; i < materials.size() && i < kept; ++i) {
        owns[i] = parameters_[i]->prepare_material(materials[i]);
    }
    return owns;
}

void Model::link_blocks(const std::vector<KeptReference<CustomSP>>& owns) {
    for (size_t i = 0; i < batches_.size(); ++i) {
        ShaderParameters& block = *parameters_[i];
        block.set_material(materials_[i], owns[i]);
        block.batch_index = static_cast<uint32_t>(i);
    }
    // The records' template entries are whatever their maker gave them (another model, another render
    // system): looked up again at the next render.
    template_stamp_ = 0;
}

std::vector<std::unique_ptr<ModelBatch>> Model::whole_batches_of(
    const std::vector<std::unique_ptr<ModelBatch>>& records, const Bones* bones) {
    std::vector<std::unique_ptr<ModelBatch>> whole_batches;
    if (bones != nullptr) {
        for (const auto& record : records) whole_batches.push_back(std::make_unique<ModelBatch>(*record));
        return whole_batches;
    }
    if (records.empty()) return whole_batches;
    const ModelBatch& first = *records.front();
    auto whole = std::make_unique<ModelBatch>();
    whole->kind = first.kind;
    whole->mode = first.mode;
    whole->parameters = first.parameters;
    whole->name = first.name;
    whole->producers = first.producers;
    whole->index_producer = first.index_producer;
    if (first.index_producer != nullptr) {
        uint32_t kind = 0, index_count = 0;
        first.index_producer->describe(kind, index_count);
        whole->count = index_count / 3;
    }
    if (!first.producers.empty() && first.producers.front() != nullptr) {
        first.producers.front()->vertex_layout(whole->vertex_count);
    }
    whole_batches.push_back(std::move(whole));
    return whole_batches;
}

script::idstring Model::batch_name(const Material* material) const {
    std::string text = name() != script::idstring() ? name().str() : "MODEL_WITHOUT_NAME";
    if (name_prefix != script::idstring()) text = name_prefix.str() + ":" + text;
    if (material != nullptr) text += ":" + material->name().str();
    return script::idstring(text);
}

bool Model::is_visible() const {
    if (always_visible != 0) return true;
    if (visible == 0) return false;
    const RenderContext& context = require_render_context();
    const Vector3 centre = world_position();
    const float radius = bounding_volume_.radius;
    if (context.camera != nullptr && outside_frustum(context.camera->frustum(), centre, radius)) return false;
    if (context.occluders != nullptr) {
        for (const auto& volume : context.occluders->volumes) {
            bool inside = true;
            for (const OccluderVolume::Plane& p : volume) {
                if (!(p.nx * centre.x + p.ny * centre.y + p.nz * centre.z - p.d <= -radius)) {
                    inside = false;
                    break;
                }
            }
            if (inside) return false;
        }
    }
    return true;
}

Model::TemplateChoice Model::template_choice(size_t record) const {
    const ShaderParameters& block = *parameters_[record];
    TemplateChoice choice;
    choice.override_name = block.template_override;
    if (choice.override_name != script::idstring()) return choice;
    if (const Material* material = block.material) {
        choice.has_material = true;
        choice.material_template = material->render_template_name;
        for (uint32_t slot = 0; slot < Material::slot_count; ++slot) {
            if (material->textures[slot] != nullptr) choice.filled_slots |= 1u << slot;
        }
    }
    return choice;
}

bool Model::templates_current() const {
    if (RenderSystem::instance()->registry().template_stamp() != template_stamp_) return false;
    if (template_choices_.size() != batches_.size()) return false;
    for (size_t i = 0; i < batches_.size(); ++i) {
        if (!(template_choice(i) == template_choices_[i])) return false;
    }
    return true;
}

void Model::resolve_templates() {
    const RenderMethodRegistry& registry = RenderSystem::instance()->registry();
    template_choices_.resize(batches_.size());
    for (size_t i = 0; i < batches_.size(); ++i) {
        template_choices_[i] = template_choice(i);
        const ShaderParameters& block = *parameters_[i];
        const Material* material = block.material;
        batches_[i]->template_entry = block.template_override != script::idstring()
                                          ? registry.find_template(block.template_override)
                                      : material != nullptr ? material->resolve_render_template()
                                                            : nullptr;
    }
    template_stamp_ = registry.template_stamp();
}

float Model::sort_key() const {
    if (sort_key_override != no_sort_key_override) return sort_key_override;
    return require_camera().view_depth(world_position());
}

bool RecordRangeCheck::holds(const ModelBatch& record) {
    const IndexProducer* indices = record.index_producer;
    if (record.producers.empty() || indices == nullptr) return false;
    if (indices != asked_indices_) {
        uint32_t index_kind = 0;
        indices->describe(index_kind, indices_held_);
        asked_indices_ = indices;
    }
    const uint64_t per_primitive = record.kind == Topology::triangle_list ? 3 : 1;
    if (uint64_t{record.start_index} + per_primitive * record.count > indices_held_) return false;
    if (record.count != 0 && record.vertex_count == 0) {
        if (indices != largest_of_) {
            largest_known_ = indices->largest_index(largest_);
            largest_of_ = indices;
        }
        if (!largest_known_) return false;
    }
    const uint64_t vertices_used =
        uint64_t{record.first} + (record.vertex_count != 0 ? record.vertex_count : uint32_t{largest_} + 1);
    for (const KeptReference<GeometryProducer>& producer : record.producers) {
        const GeometryProducer* vertices = producer;
        if (vertices == nullptr) return false;
        if (vertices != asked_vertices_) {
            vertices->vertex_layout(vertices_held_);
            asked_vertices_ = vertices;
        }
        if (record.count != 0 && vertices_held_ < vertices_used) return false;
    }
    return true;
}

bool Model::producers_present() const {
    // Any record may name producers of its own, so every producer of every record (and of the whole-model records
    // drawn in their place) is looked at.
    RecordRangeCheck check;
    const auto record_draws = [&](const std::unique_ptr<ModelBatch>& record) { return check.holds(*record); };
    return std::all_of(batches_.begin(), batches_.end(), record_draws) &&
           std::all_of(whole_batches_.begin(), whole_batches_.end(), record_draws);
}

bool Model::still_drawable(const Drawing& drawing, const ModelBatch& record, size_t i) const {
    // A submission asks the host's custom sources (and the device is the host's): what their code changed ends the
    // draw where it is, as a model missing a producer or a material draws nothing. Records given meanwhile are
    // drawn from the next draw on, checked as every draw's are.
    if (records_stamp_ != drawing.records_stamp) return false;
    RenderSystem* system = RenderSystem::try_instance();
    if (system == nullptr || system->registry().template_stamp() != drawing.template_stamp) return false;
    if (i >= materials_.size() || materials_[i] == nullptr) return false;
    return record.index_producer != nullptr && !record.producers.empty() &&
           std::all_of(record.producers.begin(), record.producers.end(),
                       [](const KeptReference<GeometryProducer>& producer) { return producer != nullptr; });
}

bool Model::materials_present() const {
    return std::all_of(materials_.begin(), materials_.end(),
                       [](const KeptReference<Material>& material) { return material != nullptr; });
}

std::vector<Material*> Model::materials() const { return {materials_.begin(), materials_.end()}; }

void Model::render(RenderDevice& device) {
    Drawing drawing(*this);
    if (!is_visible() || !producers_present() || !materials_present()) return;
    if (bones != nullptr) bones->update();
    if (!templates_current()) resolve_templates();
    drawing.template_stamp = template_stamp_;
    const bool sorted = !device.skips_sorting();
    const float key = sorted ? sort_key() : 0.0f;
    for (size_t i = 0; i < batches_.size(); ++i) {
        ModelBatch& record = *batches_[i];
        if (!still_drawable(drawing, record, i) || !(template_choice(i) == template_choices_[i])) return;
        if (sorted) record.sort_key = key;
        device.submit_sorted(&record);
        if (drawing.gone()) return;
    }
}

void Model::render_with_template(RenderDevice& device, const RenderTemplate* entry) {
    Drawing drawing(*this);
    if (!is_visible() || !producers_present() || !materials_present()) return;
    if (bones != nullptr) bones->update();
    const float key = sort_key();
    drawing.template_stamp = RenderSystem::instance()->registry().template_stamp();
    for (size_t i = 0; i < whole_batches_.size(); ++i) {
        ModelBatch& record = *whole_batches_[i];
        // Whole-model draw i uses block i (block 0 for the one draw of a model without bones).
        if (!still_drawable(drawing, record, i)) return;
        record.template_entry = entry;
        record.sort_key = key;
        device.submit_sorted(&record);
        if (drawing.gone()) return;
    }
}

uint32_t Model::vertex_count() const {
    if (batches_.empty() || batches_.front()->producers.empty()) return 0;
    const GeometryProducer* producer = batches_.front()->producers.front();
    if (producer == nullptr) return 0;
    if (const Geometry* geometry = producer->geometry()) return geometry->vertex_count();
    uint32_t count = 0;
    producer->vertex_layout(count);
    return count;
}

int32_t Model::triangle_count() const {
    if (batches_.empty() || batches_.front()->index_producer == nullptr) return 0;
    uint32_t kind = 0, index_count = 0;
    batches_.front()->index_producer->describe(kind, index_count);
    return static_cast<int32_t>(index_count / 3);
}

void Model::set_batches(const std::vector<ModelBatch>& records, const std::vector<Material*>& record_materials) {
    // Drawing and template resolution read every record's material, as they do for loaded models.
    for (size_t i = 0; i < records.size(); ++i) {
        if (i >= record_materials.size() || record_materials[i] == nullptr) {
            throw ErrorWithCStack("[Model] '" + name().str() + "' was given record " + std::to_string(i) +
                                  " without a material");
        }
    }
    // Everything that may run out of memory is made aside first, then taken: a model short of memory is left as
    // it was.
    Records given;
    given.batches.reserve(records.size());
    for (const ModelBatch& record : records) given.batches.push_back(std::make_unique<ModelBatch>(record));
    given.materials.assign(record_materials.begin(), record_materials.begin() + std::ptrdiff_t(records.size()));
    given.material_indices = material_indices_of(given.materials);
    given.kept_blocks = parameters_.size();
    prepare_records(given, *this, true);
    take_records(given);
}

std::vector<uint32_t> Model::material_indices_of(const std::vector<KeptReference<Material>>& materials) const {
    std::vector<uint32_t> indices(materials.size(), 0);
    if (material_group == nullptr) return indices;
    const std::vector<KeptReference<Material>>& group = material_group->materials;
    for (size_t i = 0; i < materials.size(); ++i) {
        const auto found = std::find(group.begin(), group.end(), materials[i]);
        if (found != group.end()) indices[i] = static_cast<uint32_t>(found - group.begin());
    }
    return indices;
}

void Model::set_primitive_kind(uint32_t kind) {
    for (auto& record : batches_) record->kind = kind;
}

void Model::relink_materials() {
    for (size_t i = 0; i < batches_.size(); ++i) parameters_[i]->set_material(materials_[i]);
    resolve_templates();
}

void Model::compute_bounding_volume(BoundingVolume& out) const {
    out.flags = 0;
    if (batches_.empty() || batches_.front()->producers.empty() || batches_.front()->producers.front() == nullptr) {
        return;
    }
    const GeometryProducer& producer = *batches_.front()->producers.front();
    uint32_t count = 0;
    producer.vertex_layout(count);
    const Geometry* geometry = producer.geometry();
    if (geometry == nullptr) return;
    const VertexChannels& channels = geometry->channels();
    uint32_t position = 0;
    while (position < channels.size() && channels[position].usage != channel_usage::position) ++position;
    if (position == channels.size() || geometry->bytes() == nullptr) return;
    // Never beyond what the geometry holds.
    count = std::min(count, geometry->vertex_count());
    Vector3 low{no_sort_key_override, no_sort_key_override, no_sort_key_override};
    Vector3 high{-no_sort_key_override, -no_sort_key_override, -no_sort_key_override};
    const uint8_t* data = geometry->channel_data(position);
    for (uint32_t v = 0; v < count; ++v) {
        Vector3 p;
        std::memcpy(&p, data + 12 * size_t{v}, 12);
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    out.min = low;
    out.max = high;
    out.radius = 0.5f * (high - low).length();
    out.flags = BoundingVolume::box_valid | BoundingVolume::sphere_valid;
}

template <class Visit>
void Model::for_blocks(script::idstring material_name, Visit&& visit) {
    for (auto& block : parameters_) {
        if (has_material_name(block->material, material_name)) visit(*block);
    }
}

void Model::set_render_template(script::idstring template_name, script::idstring material_name) {
    for_blocks(material_name, [&](ShaderParameters& block) { block.template_override = template_name; });
    resolve_templates();
}

script::idstring Model::render_template(script::idstring material_name, bool override_only) {
    std::vector<ShaderParameters*> found;
    find_parameters(material_name, found);
    if (found.empty()) return {};
    const ShaderParameters& block = *found.front();
    if (block.template_override != script::idstring() || override_only) return block.template_override;
    const Material* material = block.material;
    return material != nullptr ? material->render_template_name : script::idstring();
}

void Model::add_custom_source(CustomSP* source, script::idstring material_name) {
    // Every block takes the source or none does: what may run out of memory is made for all of them first.
    const KeptReference<CustomSP> held(source);
    std::vector<std::pair<ShaderParameters*, ShaderParameters::SourceAddition>> additions;
    for_blocks(material_name,
               [&](ShaderParameters& block) { additions.emplace_back(&block, block.prepare_source_addition(held)); });
    for (auto& [block, addition] : additions) block->add_custom_source(addition, held);
}

void Model::remove_custom_source(CustomSP* source, script::idstring material_name) {
    // Every block lets go of the source or none does: what may run out of memory is made for all of them first.
    std::vector<std::pair<ShaderParameters*, KeptReference<CustomSP>>> removals;
    for_blocks(material_name,
               [&](ShaderParameters& block) { removals.emplace_back(&block, block.prepare_source_removal()); });
    prepare_letting_go(0, 0, removals.size());
    for (auto& [block, own] : removals) block->remove_custom_source(own, source);
}

void Model::find_parameters(script::idstring material_name, std::vector<ShaderParameters*>& out) {
    for (auto& block : parameters_) {
        if (block->material != nullptr && block->material->name() == material_name) out.push_back(block.get());
    }
}

}  // namespace kst
