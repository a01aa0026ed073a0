#pragma once

#include <cstdint>
#include <vector>

#include "render/render_type_ids.h"
#include "render/renderable.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {

class Edges;
class GeometryProducer;
class IndexProducer;
class Model;
class ShadowMethod;
class TriangleNormals;

// A scene object that casts the stencil shadow volume of one model: rendering it hands the device to its
// shadow method, which builds the volume and submits it. The references are the model's own data; none is
// owned. A loaded caster has no method until select_shadow_method.
class ShadowCaster : public RenderableObject3D {
public:
    static constexpr uint32_t class_type_id = type_ids::shadow_caster;
    static PersistentObject* create() { return new ShadowCaster; }
    // Method codes of select_shadow_method.
    static constexpr uint32_t silhouette_finding = 0;
    static constexpr uint32_t shader_extruded = 1;

    ShadowCaster() = default;
    // The renderable part and the five references; not ready, owning no method, drawing with the other's.
    ShadowCaster(const ShadowCaster& other);
    ShadowCaster& operator=(const ShadowCaster&) = delete;
    // Gives up its use of the method.
    ~ShadowCaster() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // The scene-object references, then the model, the producers, edges, normals and the method.
    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override;
    // A method that answers no copy is shared with the source; one that copies itself is copied here and
    // belongs to this copy.
    void patch_references(const CloneMap& map) override;
    // Finishes the copied method, once every object of the copy is patched; the copy is ready when that method
    // can draw. A copy that shares its source's method stays not ready: the method draws for its creator.
    void after_clone() override;
    // Record: the Object3D record, then the reference ids of geometry, indices, model, edges and normals.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // A loaded caster is not linked into its parent's children, nor is its world matrix computed; the parent
    // is kept unlisted, and leaves the caster without a parent when it goes.
    void post_load() override { keep_unlisted_parent(); }
    // The model only.
    void dependencies(std::vector<Object3D*>& objects) const override;
    // Updates the method when visible and ready; a caster without a method, or whose method refused its
    // set-up, draws nothing, and so does one whose references changed since that set-up, until the next.
    void render(RenderDevice& device) override;

    // 0: silhouette finding, 1: shader extruded; any other code keeps the present method. The new method is
    // set up at once, and `ready` takes its answer (false when the set-up throws, which passes the error on).
    // Another code changes nothing on a caster whose method another caster created (a copy sharing its
    // source's): that method is set up for its creator's references.
    void select_shadow_method(uint32_t code);
    ShadowMethod* method() const { return method_; }
    // The light that casts the shadow now: the render context's shadow light, else the first light of group 0
    // of the light selection; null when there is none. Needs a render context.
    Light* shadow_light() const;

    KeptReference<Model> model;
    KeptReference<Edges> edges;
    KeptReference<TriangleNormals> normals;
    KeptReference<GeometryProducer> geometry;
    KeptReference<IndexProducer> indices;
    // What the method's set-up answered.
    bool ready = false;
    // Whether this caster created its method (a copy draws with its source's).
    bool owns_method = false;

protected:
    // A loaded caster's model is most often the parent its record names: its end leaves the caster without
    // a model too.
    void unlisted_parent_gone() noexcept override;

private:
    // Takes a use of the method and gives up the one of the present method.
    void use_method(ShadowMethod* method);

    ShadowMethod* method_ = nullptr;
    // Set between patching and after_clone when the method was copied.
    bool method_copied_ = false;
    // The five references a load still waits for; a reload drops them.
    WaitingFills waiting_fills_;
};

}  // namespace kst
