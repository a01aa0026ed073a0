#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/identified_object.h"
#include "render/draw_in_progress.h"
#include "render/material.h"
#include "render/render_batch.h"
#include "render/renderable.h"
#include "scene/bounding_volume.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {
namespace script {
class ScriptVector;
}

class Bones;
class CustomSPCombiner;
class GeometryProducer;
class IndexProducer;
class LightSet;

// The six sides of the ambient light at the selection's owner: the ambient cubes of up to three source lights
// weighted by inverse squared distance, normalised to sum 1. Cached until the owner moves or the selection
// names another owner or other source lights (a light deleted since counts as another; its colours changing
// alone does not); a selection without source lights keeps its cached cube.
const float* blend_ambient_cube(LightSelection& selection);

// One indexed draw of a model: a batch and the range of the shared index list it draws.
struct ModelBatch : RenderBatch {
    // Not owned.
    KeptReference<IndexProducer> index_producer;
    uint32_t start_index = 0;
    // Vertices from `first` on that the indices use.
    uint32_t vertex_count = 0;
};

// Whether records lie within what their producers describe now: the host may delete a producer (it reads as
// none and never holds) or shrink what it describes, and a record beyond it would have the device read past it.
// Records mostly share their producers, so the last ones asked are remembered: one check serves one moment.
class RecordRangeCheck {
public:
    // The indices are counted by the kind the record is drawn with (three per triangle of a list, at least one
    // per primitive of any other kind); a record without a vertex count needs its index producer's largest
    // index, and draws nothing where that is not known.
    bool holds(const ModelBatch& record);

private:
    const GeometryProducer* asked_vertices_ = nullptr;
    uint32_t vertices_held_ = 0;
    const IndexProducer* asked_indices_ = nullptr;
    uint32_t indices_held_ = 0;
    const IndexProducer* largest_of_ = nullptr;
    bool largest_known_ = false;
    uint16_t largest_ = 0;
};

// A renderable mesh: one indexed draw per material, all sharing one vertex and one index producer, lit by a
// light set and optionally skinned by bones. Producers, materials, group, light set and bones are not owned;
// any of them the host deletes reads as none from then on (a model missing a producer or a material draws
// nothing and does not save).
// Shadow set-ups keep the model with its identity, which a copy gets new and an assignment renews.
//
// Record: the scene-object record, then the mode, vertex and index producer ids, the draw count N, N draws of
// (kind, first, count, start index, vertex count, material index), the material group, light set, flags, the
// bounding volume (32 bytes) and the bones.
class Model : public script::ScriptBound<Model, RenderableObject3D>, public IdentifiedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::model;
    static constexpr uint32_t script_type_key = type_ids::model;
    // Scripts see models as scene objects.
    static constexpr const char* script_type_name = "<Object3D>";
    static void register_members(script::IdIndex& table) { add_script_members(table); }
    static PersistentObject* create() { return new Model; }

    // The largest finite float: no override, the key is the view depth.
    static constexpr float no_sort_key_override = 3.4028235e38f;
    static constexpr uint32_t casts_shadows_flag = 1;
    static constexpr uint32_t rasterizer_setting_flag = 4;
    static constexpr uint32_t opacity_flag = 8;

    // The parameters of one draw: the material's block, with the model's world matrix, lights, skinning
    // palette and bounding volume, and a template override and extra custom sources of its own.
    class ShaderParameters : public Material::Shader, public MatrixBlendingSP, public BoundingVolumeSP {
    public:
        explicit ShaderParameters(Model* owner);
        // The model, record, material and settings; not the combiner, which stays with its one owner.
        ShaderParameters(const ShaderParameters& other);
        ShaderParameters& operator=(const ShaderParameters&) = delete;
        ~ShaderParameters() override;

        MatrixBlendingSP* matrix_blending() override { return this; }
        BoundingVolumeSP* bounding_volume() override { return this; }
        CustomSP* custom() override;
        const Matrix4* world_matrix() const override;
        uint32_t word2() const override;
        script::idstring template_name() const override;
        const void* lights() const override;
        Light* light_at(uint32_t index, bool second_list) const override;
        const float* ambient_cube() const override;
        // This record's bone palette: a list of matrix pointers; null without bones or such a palette.
        const void* matrices() const override;
        const BoundingVolume* bounding_volume() const override;

        // Builds the combiner on first use, with the block's own custom answer first.
        void add_custom_source(CustomSP* source);
        // What a block needs made to take a source: a new combiner when it has none, else room in its own.
        struct SourceAddition {
            std::unique_ptr<CustomSPCombiner> combiner;
            KeptReference<CustomSP> own;
        };
        // May throw std::bad_alloc, changing nothing.
        SourceAddition prepare_source_addition(const KeptReference<CustomSP>& source);
        // add_custom_source with what prepare_source_addition made: allocates nothing.
        void add_custom_source(SourceAddition& addition, const KeptReference<CustomSP>& source) noexcept;
        // Drops the combiner once only the own custom answer is left. The own answer's entry stays, also when
        // the source is that answer: only what add_custom_source listed is taken back.
        void remove_custom_source(CustomSP* source);
        // What remove_custom_source needs made first (may throw std::bad_alloc, changing nothing): the own custom
        // answer held, and room for it in the combiner. The model's room for letting go of the combiner is its own.
        KeptReference<CustomSP> prepare_source_removal();
        // remove_custom_source with what prepare_source_removal made: allocates nothing.
        void remove_custom_source(const KeptReference<CustomSP>& own, CustomSP* source) noexcept;
        const CustomSPCombiner* combiner() const { return combiner_.get(); }
        // The combiner's entry for the block's own custom answer follows it to the new material.
        void set_material(Material* given);
        // What set_material needs made first (may throw std::bad_alloc, changing nothing): the own custom answer
        // the block has with that material, held, and room for it in the combiner.
        KeptReference<CustomSP> prepare_material(Material* given);
        // set_material with what prepare_material made: allocates nothing, while no listed source is deleted
        // in between.
        void set_material(const KeptReference<Material>& given, const KeptReference<CustomSP>& own);

        Model* model;
        uint32_t batch_index = 0;
        script::idstring template_override;

    private:
        CustomSP* own_custom();
        // Puts the block's present own custom answer in the combiner's entry for it: the material (or its
        // custom source) may have changed since, and the former one may be gone.
        void follow_own_custom();
        void follow_own_custom(const KeptReference<CustomSP>& own);
        // The own custom answer held, and room for it in the combiner.
        KeptReference<CustomSP> prepare_own_custom(CustomSP* own);

        std::unique_ptr<CustomSPCombiner> combiner_;
        // The own custom answer that the combiner holds (null: no entry for it); gone once deleted.
        KeptReference<CustomSP> combined_own_;
    };

    Model() = default;
    // The renderable part and the other's members; the records are linked to this model's own blocks and the
    // whole-model draws built, so that the copy draws without the source; templates resolved at the next render.
    Model(const Model& other);
    // The renderable part (the target leaves its parent) and the other's members, the records linked to this
    // model's own blocks and the whole-model draws rebuilt; the templates are resolved again at the next render.
    // Kept blocks keep their template overrides and custom sources. Throws std::bad_alloc leaving the model as
    // it was.
    Model& operator=(const Model& other);
    // Ends every draw of this model under way (the host may delete it from an answer given during its
    // submission); the outermost keeps the records and blocks until it returns, as the device may still read them.
    ~Model() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override;
    void patch_references(const CloneMap& map) override;
    void after_clone() override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // Links the records to their materials; refuses draws without a material group, a material, a vertex
    // producer or an index producer. One that throws (refusing, or short of memory) leaves the model as it was.
    void post_load() override;
    const BoundingVolume& bounding_volume() const override { return bounding_volume_; }

    // Nothing while not visible or without its producers or materials; updates the bones, re-resolves templates
    // when the registry or what a record's template is chosen by (override, material's template name and
    // filled slots) changed, and
    // submits every record sorted by the model's depth (unless the device skips sorting).
    void render(RenderDevice& device) override;
    // The whole model in one go (per palette when skinned) with the given template.
    virtual void render_with_template(RenderDevice& device, const RenderTemplate* entry);
    // Whether the producers every record draws from are there and still describe the vertices and indices the
    // record's range uses: the host may delete them or their sources, and the model (and its shadow) then draws
    // nothing.
    bool producers_present() const;
    bool is_visible() const;
    // Raised whenever the model is given other records (or whole-model draws): a draw in progress then ends.
    uint64_t records_stamp() const { return records_stamp_; }
    void resolve_templates();

    uint32_t vertex_count() const;
    int32_t triangle_count() const;
    // "prefix:model:material", without the parts that are missing; "MODEL_WITHOUT_NAME" for a model without
    // a name.
    script::idstring batch_name(const Material* material) const;

    // For tools. The records are copied; one parameter block per material; each material's index is its
    // position in the material group, when the model has one that holds it. Every record needs a material:
    // a null or missing one throws ErrorWithCStack and changes nothing.
    void set_batches(const std::vector<ModelBatch>& records, const std::vector<Material*>& record_materials);
    void set_primitive_kind(uint32_t kind);
    void relink_materials();
    void compute_bounding_volume(BoundingVolume& out) const;
    // Material name 0: every record.
    void set_render_template(script::idstring template_name, script::idstring material_name);
    // Of the first record whose material has that name; 0 when none has.
    script::idstring render_template(script::idstring material_name, bool override_only);
    void add_custom_source(CustomSP* source, script::idstring material_name);
    void remove_custom_source(CustomSP* source, script::idstring material_name);
    void find_parameters(script::idstring material_name, std::vector<ShaderParameters*>& out);

    // For tools, when the materials' textures are packed into atlases: tells the vertex producer (a UV
    // scale-offset producer; otherwise nothing happens) which index ranges take which atlas placements. Unless
    // the records are kept, records whose materials differ only in the part of one atlas they use (and whose
    // bone palettes are equal) are merged into one, with the index list rearranged so that each merged record
    // is contiguous; the model is then linked again.
    void prepare_uv_ranges(bool keep_records);

    // The script members after the renderable's.
    bool has_bones() const { return bones != nullptr; }
    bool has_opacity() const { return (flags & opacity_flag) != 0; }
    bool cast_shadows() const { return (flags & casts_shadows_flag) != 0; }
    // Per record its material, void for none.
    script::ScriptVector* script_materials() const;
    // The six blended sides as colours without alpha; null (void) without a light selection.
    script::ScriptVector* script_ambient_cube() const;

    const std::vector<std::unique_ptr<ModelBatch>>& batches() const { return batches_; }
    const std::vector<std::unique_ptr<ModelBatch>>& whole_batches() const { return whole_batches_; }
    const std::vector<uint32_t>& material_indices() const { return material_indices_; }
    // Per record its material; null for one the host deleted.
    std::vector<Material*> materials() const;
    const std::vector<std::unique_ptr<ShaderParameters>>& parameters() const { return parameters_; }

    float sort_key_override = no_sort_key_override;
    KeptReference<MaterialGroup> material_group;
    KeptReference<LightSet> light_set;
    uint8_t always_visible = 0;
    KeptReference<Bones> bones;
    // Kept as loaded.
    uint32_t flags = 0;
    BoundingVolume bounding_volume_;

protected:
    static void add_script_members(script::IdIndex& table);

private:
    // Whether every record's material is there: a record without one has no template nor textures to draw.
    bool materials_present() const;
    // Whether the record about to be submitted (record i of its list) draws what the draw checked when it began:
    // the host's code run during a submission may give the model other records, delete a producer or a material,
    // or replace the render system.
    class Drawing;
    bool still_drawable(const Drawing& drawing, const ModelBatch& record, size_t i) const;
    // The model's view depth, or the override.
    float sort_key() const;
    // What the model's records are drawn with besides their blocks and materials, taken with the records by a copy
    // (a load takes the flags and bounding volume it read; its references are filled once the records are in).
    struct Members {
        KeptReference<MaterialGroup> material_group;
        KeptReference<LightSet> light_set;
        uint32_t flags = 0;
        BoundingVolume bounding_volume;
        KeptReference<Bones> bones;
        uint8_t always_visible = 0;
        float sort_key_override = no_sort_key_override;
    };
    // Other records for the model, made aside so that taking them allocates nothing: the records, their materials
    // and material indices, the members taken with them (none: the model keeps its own), how many of the present
    // blocks stay (the first ones) and the blocks after those, the whole-model draws, and what linking the kept
    // blocks needs. Once taken, it holds the former records and blocks until they are let go.
    struct Records {
        // The blocks first: the records, which may name them, go before them.
        std::vector<std::unique_ptr<ShaderParameters>> added_blocks;
        std::vector<std::unique_ptr<ShaderParameters>> former_blocks;
        std::vector<std::unique_ptr<ModelBatch>> batches;
        std::vector<KeptReference<Material>> materials;
        std::vector<uint32_t> material_indices;
        std::optional<Members> members;
        size_t kept_blocks = 0;
        std::vector<std::unique_ptr<ModelBatch>> whole_batches;
        std::vector<KeptReference<CustomSP>> owns;
    };
    // Completes records whose batches, materials, material indices, members, kept blocks and added blocks are
    // given: fresh blocks for the records beyond them, every record pointed at its block and, for linked records
    // (not those just loaded, linked by post_load), named as `named_as` names them, with their whole-model draws;
    // room for what the take lets go. May throw std::bad_alloc, changing nothing.
    void prepare_records(Records& records, const Model& named_as, bool linked);
    // Puts the prepared records in (the records stamp raised: a draw under way ends) and links the blocks; only
    // then lets go of the former records and blocks, so that whoever hears of them finds the model whole.
    // Allocates nothing.
    void take_records(Records& records) noexcept;
    // The other's records and members, prepared for this model.
    Records records_copied_from(const Model& other);
    // What linking the records to their materials makes aside, so that taking it allocates nothing: the records'
    // names, each block's own custom answer with its material, and the whole-model draws.
    struct Link {
        std::vector<KeptReference<Material>> materials;
        std::vector<script::idstring> names;
        std::vector<KeptReference<CustomSP>> owns;
        std::vector<std::unique_ptr<ModelBatch>> whole_batches;
    };
    // The link to one material per record. May throw std::bad_alloc, changing nothing.
    Link prepare_link(std::vector<KeptReference<Material>> materials);
    // Points every record at its block and name, every block at its material, and puts the whole-model draws in.
    // Allocates nothing.
    void take_link(Link& link) noexcept;
    // What link_blocks needs for the given materials: the own custom answer with its material of each of the first
    // `kept` blocks.
    std::vector<KeptReference<CustomSP>> prepare_blocks(const std::vector<KeptReference<Material>>& materials,
                                                        size_t kept);
    // Points every block at its material and record number with what prepare_blocks made: allocates nothing.
    void link_blocks(const std::vector<KeptReference<CustomSP>>& owns);
    // The whole-model draws of the given records (their blocks and names set): one per record with bones.
    static std::vector<std::unique_ptr<ModelBatch>> whole_batches_of(
        const std::vector<std::unique_ptr<ModelBatch>>& records, const Bones* bones);
    // Each record's material index is where the group holds its material (0 without a group or when it
    // does not), so that a saved model finds its materials again.
    std::vector<uint32_t> material_indices_of(const std::vector<KeptReference<Material>>& materials) const;
    // Throws ErrorWithCStack, naming the model and the fault, when a load of the record would refuse the model
    // or draw it otherwise: records without a material group, or with a material the group's entry of their
    // index does not hold, or differing in the producers or mode that the record keeps once for all.
    void refuse_unloadable_save() const;
    // The blocks of a material name (every block for 0).
    template <class Visit>
    void for_blocks(script::idstring material_name, Visit&& visit);

    // While the model draws, what the host's code run during a submission makes the model let go of is kept
    // until the outermost draw ends, as the device may still be reading it.
    struct LetGo {
        std::vector<std::unique_ptr<ModelBatch>> records;
        std::vector<std::unique_ptr<ShaderParameters>> blocks;
        std::vector<std::unique_ptr<CustomSPCombiner>> combiners;
    };
    // Room for what is let go next while the model draws (may throw std::bad_alloc, changing nothing).
    void prepare_letting_go(size_t records, size_t blocks, size_t combiners);
    // Frees it, or keeps it until the draw ends while the model draws (in the room prepared: allocates nothing).
    void let_go(std::unique_ptr<CustomSPCombiner>& combiner) noexcept;
    // The former records (or whole-model draws) taken out by a swap: the model was given other records.
    void let_go(std::vector<std::unique_ptr<ModelBatch>>& records) noexcept;
    // The former blocks taken out by a swap.
    void let_go(std::vector<std::unique_ptr<ShaderParameters>>& blocks) noexcept;

    std::vector<std::unique_ptr<ModelBatch>> batches_;
    std::vector<std::unique_ptr<ModelBatch>> whole_batches_;
    std::vector<uint32_t> material_indices_;
    std::vector<KeptReference<Material>> materials_;
    std::vector<std::unique_ptr<ShaderParameters>> parameters_;
    uint64_t template_stamp_ = 0;
    // What each record's template was chosen by, besides the registry: the host may fill or empty a slot, or
    // delete a texture, between two draws, and the record then draws what the slots choose now.
    struct TemplateChoice {
        script::idstring override_name;
        script::idstring material_template;
        uint32_t filled_slots = 0;
        bool has_material = false;
        bool operator==(const TemplateChoice&) const = default;
    };
    TemplateChoice template_choice(size_t record) const;
    // Whether the registry and every record's choice are those the templates were resolved with.
    bool templates_current() const;
    std::vector<TemplateChoice> template_choices_;
    // The innermost draw under way, or null.
    DrawInProgress* drawing_ = nullptr;
    LetGo let_go_;
    uint64_t records_stamp_ = 0;
    // The producers of loaded records, and the members, that the load's map still fills as their objects arrive:
    // records (or members) given instead drop them, so nothing is filled in records let go or over the host's.
    WaitingFills record_fills_;
    WaitingFills member_fills_;
};

}  // namespace kst
