#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "linked_float.h"
#include "mesh_fixtures.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/halo.h"
#include "render/line_object.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/shadow_caster.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene/light.h"
#include "scene/reference_controllers.h"
#include "utility/clone_manager.h"

namespace kst {
namespace {

using script::idstring;
using testing::Holder;
using testing::LinkedFloat;

// One side of a copy: an object with what came along with it (the other objects that a deep copy made), drawn
// as a program draws it. Destroying the side destroys what it owns, roots first: casters refer to the copies of
// their models.
class Side {
public:
    using Draw = std::function<void(RecordingDevice&)>;

    Side(std::vector<std::unique_ptr<Clonable>> owned, Draw draw) : owned_(std::move(owned)), draw_(std::move(draw)) {}
    ~Side() {
        for (auto& object : owned_) object.reset();
    }
    void draw(RecordingDevice& device) { draw_(device); }

private:
    std::vector<std::unique_ptr<Clonable>> owned_;
    Draw draw_;
};

// How a row's copy is made.
enum class Way {
    copied,
    assigned,
    deep_copied
};

const char* way_name(Way way) {
    switch (way) {
        case Way::copied: return "copy construction";
        case Way::assigned: return "assignment";
        case Way::deep_copied: return "deep copy";
    }
    return "";
}

// Every class of the render data and scene that can be copied, assigned or deep-copied, each way it can: source
// and copy draw through the recording device, either one is destroyed first, and the other draws again. The
// sanitizer finds what either leaves of the other; the device checks every batch it is given.
class CopiesTest : public testing::CameraContextTest {
protected:
    void SetUp() override {
        CameraContextTest::SetUp();
        context.shadow_lights[0] = &light;
        light.local.set_translation({5, 5, -45});
        light.update_world_transform();
        topology.indices() = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
        edges = testing::edges_of(topology.indices());
        bone.update();
        skin.set_skeleton(nullptr, {&bone}, {Matrix4()});
        skin.palettes = {{0}};
        skin.post_load();
        physique.set_skeleton(&bone, {&bone}, {Matrix4()});
        physique.palettes = {{0}};
        physique.post_load();
        material.set_name(idstring("stone"));
        material.add_float_variable(x, &copied_variable);
        deep_material = material;
        deep_material.add_float_variable(y, &shared_variable);
        deep_material.deep_clone = 1;
        extra.add_float_variable(y, &shared_variable);
        caster_model = model_of(nullptr);
    }
    void TearDown() override {
        caster_model.reset();
        CameraContextTest::TearDown();
    }

    ModelBatch tetrahedron_record() {
        ModelBatch record;
        record.kind = 3;
        record.producers = {&vertices};
        record.index_producer = &indices;
        record.count = 4;
        return record;
    }

    // A model of the tetrahedron at depth 50 with one record of the material, or of another.
    std::unique_ptr<Model> model_of(Material* drawn_with, Bones* bones = nullptr) {
        auto model = std::make_unique<Model>();
        model->always_visible = 1;
        model->bones = bones;
        model->set_batches({tetrahedron_record()}, {drawn_with != nullptr ? drawn_with : &material});
        model->local.set_translation({0, 0, -50});
        model->update();
        return model;
    }

    // A model draws record by record and whole, and the device pulls the vertices of what it was given; each
    // block's custom source answers every variable.
    void draw_model(Model& model) {
        model.update();
        const size_t before = device.events().size();
        model.render(device);
        model.render_with_template(device, nullptr);
        for (size_t i = before; i < device.events().size(); ++i) {
            const RecordingDevice::Event& event = device.events()[i];
            if (event.op != RecordingDevice::Op::submit_sorted) continue;
            for (GeometryProducer* producer : event.batch.producers) device.produced_mesh(producer, nullptr);
        }
        for (const auto& block : model.parameters()) {
            for (const idstring& name : {x, y}) block->custom()->get_float(name);
        }
    }

    // A model made for one draw with the given parts, the extra source added to its block.
    void draw_with(Material* drawn_with, Bones* bones = nullptr, CustomSP* added = nullptr) {
        auto model = model_of(drawn_with, bones);
        if (added != nullptr) model->add_custom_source(added, idstring());
        draw_model(*model);
    }

    ShadowCaster* caster_of(Model& model) {
        auto* caster = new ShadowCaster;
        caster->model = &model;
        caster->edges = &edges;
        caster->normals = &normals;
        caster->geometry = &vertices;
        caster->indices = &indices;
        return caster;
    }

    // A row: how its sources are made (a target of assignments is made the same way, then changed), drawn and
    // assigned; null for a way the class does not offer.
    template <class T>
    struct Kind {
        std::string what;
        std::function<std::vector<std::unique_ptr<Clonable>>()> make;  // the object first, what it owns after
        std::function<void(T&, RecordingDevice&)> draw;
        std::function<void(T&, const T&)> assign;
        bool copy_constructs = std::is_copy_constructible_v<T>;
    };

    template <class T>
    std::unique_ptr<Side> side_of(std::vector<std::unique_ptr<Clonable>> owned, T& object,
                                  const std::function<void(T&, RecordingDevice&)>& draw) {
        return std::make_unique<Side>(std::move(owned), [&object, draw](RecordingDevice& d) { draw(object, d); });
    }

    // Makes source and copy of the kind the given way: no source side when the kind does not offer the way, no
    // copy side when the deep copy was refused.
    template <class T>
    std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> sides(const Kind<T>& kind, Way way) {
        std::vector<std::unique_ptr<Clonable>> made = kind.make();
        T& source = dynamic_cast<T&>(*made.front());
        std::vector<std::unique_ptr<Clonable>> copied;
        T* copy = nullptr;
        switch (way) {
            case Way::copied:
                if constexpr (std::is_copy_constructible_v<T>) {
                    if (!kind.copy_constructs) return {};
                    copy = new T(source);
                    copied.emplace_back(copy);
                    break;
                }
                return {};
            case Way::assigned:
                if (!kind.assign) return {};
                copied = kind.make();
                copy = &dynamic_cast<T&>(*copied.front());
                kind.assign(*copy, source);
                break;
            case Way::deep_copied: {
                CloneManager manager;
                std::vector<CloneManager::Result> results;
                try {
                    results = manager.take(manager.clone({&source}));
                } catch (const ErrorWithCStack&) {
                    ++refused;
                    return {side_of(std::move(made), source, kind.draw), nullptr};
                }
                for (const CloneManager::Result& result : results) {
                    if (result.owned) copied.emplace_back(result.object);
                }
                // A shared object is its own copy.
                copy = dynamic_cast<T*>(results.front().object);
                if (!results.front().owned) return {side_of(std::move(made), source, kind.draw), nullptr};
                break;
            }
        }
        auto source_side = side_of(std::move(made), source, kind.draw);
        return {std::move(source_side), side_of(std::move(copied), *copy, kind.draw)};
    }

    template <class T>
    void run(const Kind<T>& kind) {
        for (const Way way : {Way::copied, Way::assigned, Way::deep_copied}) {
            for (const bool source_first : {true, false}) {
                SCOPED_TRACE(kind.what + ", " + way_name(way) + (source_first ? ", source gone" : ", copy gone"));
                auto [source, copy] = sides(kind, way);
                if (source == nullptr) continue;
                ++rows;
                source->draw(device);
                if (copy == nullptr) continue;
                copy->draw(device);
                (source_first ? source : copy).reset();
                (source_first ? copy : source)->draw(device);
            }
        }
    }

    template <class T, class... Owned>
    static std::vector<std::unique_ptr<Clonable>> owning(T* object, Owned*... owned) {
        std::vector<std::unique_ptr<Clonable>> list;
        list.emplace_back(object);
        (list.emplace_back(owned), ...);
        return list;
    }

    const idstring x{"x"};
    const idstring y{"y"};
    size_t rows = 0;
    size_t refused = 0;
    Light light;
    testing::MemoryVertices vertices{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Topology topology{Topology::triangle_list, 12};
    TopologyIP indices{&topology};
    TriangleNormals normals{&vertices, &indices};
    Edges edges;
    Geometry geometry = testing::geometry_of(testing::cube_mesh());
    Topology cube_topology = testing::topology_of(testing::cube_mesh());
    Object3D bone;
    SkinBones skin;
    PhysiqueBones physique;
    // A variable that deep copies copy along with what it reads, and one they share.
    Holder copied_holder{1.0f};
    Holder shared_holder{2.0f};
    LinkedFloat copied_variable{copied_holder, true};
    LinkedFloat shared_variable{shared_holder, false};
    Material material;
    Material deep_material;
    CustomShaderParameterSource extra;
    std::unique_ptr<Model> caster_model;
};

TEST_F(CopiesTest, EverySideDrawsWhicheverIsDestroyedFirst) {
    // Models: skinned, with a combined custom source on their block and a material that deep copies copy. What
    // a model refers to outlives both sides; what a deep copy makes along belongs to the copy's side.
    run(Kind<Model>{"model",
                    [&] {
                        auto model = model_of(&deep_material, &skin);
                        model->add_custom_source(&extra, idstring());
                        return owning(model.release());
                    },
                    [&](Model& model, RecordingDevice&) { draw_model(model); },
                    [](Model& target, const Model& source) { target = source; }});
    // Geometry, drawn by a producer over it (its vertices pulled whole) in a model.
    run(Kind<Geometry>{"geometry", [&] { return owning(new Geometry(geometry)); },
                       [&](Geometry& drawn, RecordingDevice& d) {
                           NormalManagingGP producer;
                           producer.source_geometry = &drawn;
                           producer.source_topology = &cube_topology;
                           TopologyIP cube_indices(&cube_topology);
                           d.produced_mesh(&producer, &cube_indices);
                           ModelBatch over = tetrahedron_record();
                           over.producers = {&producer};
                           over.index_producer = &cube_indices;
                           Model model;
                           model.always_visible = 1;
                           model.set_batches({over}, {&material});
                           draw_model(model);
                       },
                       [](Geometry& target, const Geometry& source) { target.assign(source); }});
    // Materials with a variable that copies itself and one that is shared, deep-cloning.
    run(Kind<Material>{"material", [&] { return owning(new Material(deep_material)); },
                       [&](Material& drawn, RecordingDevice&) { draw_with(&drawn); },
                       [](Material& target, const Material& source) { target = source; }});
    // Groups are shared by deep copies.
    run(Kind<MaterialGroup>{"material group",
                            [&] {
                                auto* group = new MaterialGroup(1);
                                group->materials = {&material};
                                return owning(group);
                            },
                            [&](MaterialGroup& group, RecordingDevice&) {
                                auto model = model_of(group.materials.front());
                                model->material_group = &group;
                                draw_model(*model);
                            },
                            [](MaterialGroup& target, const MaterialGroup& source) { target = source; }});
    run(Kind<CustomShaderParameterSource>{
        "custom source",
        [&] {
            auto* source = new CustomShaderParameterSource;
            source->add_float_variable(x, &copied_variable);
            source->add_float_variable(y, &shared_variable);
            return owning(source);
        },
        [&](CustomShaderParameterSource& source, RecordingDevice&) { draw_with(nullptr, nullptr, &source); },
        [](CustomShaderParameterSource& target, const CustomShaderParameterSource& source) { target = source; }});
    // Bones: copies point their palettes at matrices of their own; there is no assignment.
    run(Kind<SkinBones>{"skin bones", [&] { return owning(new SkinBones(skin)); },
                        [&](SkinBones& bones, RecordingDevice&) { draw_with(nullptr, &bones); }, nullptr});
    run(Kind<PhysiqueBones>{"physique bones", [&] { return owning(new PhysiqueBones(physique)); },
                            [&](PhysiqueBones& bones, RecordingDevice&) { draw_with(nullptr, &bones); }, nullptr});
    // Halos and line objects are deep-copied only (a line object's copy has none of its lines).
    run(Kind<Halo>{"halo",
                   [&] {
                       auto* halo = new Halo;
                       halo->local.set_translation({0, 0, -20});
                       return owning(halo);
                   },
                   [](Halo& halo, RecordingDevice& d) {
                       halo.update();
                       halo.render(d);
                   },
                   nullptr});
    run(Kind<LineObject3D>{"line object",
                           [&] {
                               auto* lines = new LineObject3D;
                               lines->add_line({0, 0, -10}, {1, 0, -10}, 0xffffffffu);
                               return owning(lines);
                           },
                           [](LineObject3D& lines, RecordingDevice& d) {
                               lines.add_line({0, 1, -10}, {1, 1, -10}, 0xff00ff00u);
                               lines.render(d);
                           },
                           nullptr});
    // Casters draw with each method; a deep copy takes the model along.
    run(Kind<ShadowCaster>{
        "shadow caster", [&] { return owning(caster_of(*caster_model)); },
        [](ShadowCaster& caster, RecordingDevice& d) {
            for (const uint32_t code : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
                caster.select_shadow_method(code);
                caster.render(d);
            }
        },
        nullptr});
    // A controller turning a model towards a bone: plain copies share controllers, so deep copies only, which
    // copy the controller, its target and the model together.
    run(Kind<Model>{"look-at controller",
                    [&] {
                        auto model = model_of(nullptr);
                        auto* look = new LookAtRotationController;
                        look->target = &bone;
                        look->object = model.get();
                        model->controllers().set_controller(ControllerSet::rotation_channel, look);
                        return owning(model.release(), look);
                    },
                    [&](Model& model, RecordingDevice&) { draw_model(model); }, nullptr, false});
    EXPECT_EQ(rows, 48u);
    EXPECT_EQ(refused, 0u);
}

// Combiners are not clonable: copied and assigned, each draws as a model's extra source whichever goes first.
TEST_F(CopiesTest, CombinersDrawWhicheverIsDestroyedFirst) {
    for (const bool assigned : {false, true}) {
        for (const bool source_first : {true, false}) {
            SCOPED_TRACE(std::string(assigned ? "assignment" : "copy construction") +
                         (source_first ? ", source gone" : ", copy gone"));
            auto source = std::make_unique<CustomSPCombiner>();
            source->add_source(&extra);
            source->add_source(&material);
            std::unique_ptr<CustomSPCombiner> copy;
            if (assigned) {
                copy = std::make_unique<CustomSPCombiner>();
                copy->add_source(&material);
                *copy = *source;
            } else {
                copy = std::make_unique<CustomSPCombiner>(*source);
            }
            EXPECT_EQ(copy->sources(), source->sources());
            draw_with(nullptr, nullptr, source.get());
            draw_with(nullptr, nullptr, copy.get());
            (source_first ? source : copy).reset();
            draw_with(nullptr, nullptr, (source_first ? copy : source).get());
        }
    }
}

}  // namespace
}  // namespace kst
