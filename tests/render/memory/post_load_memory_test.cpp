// The post-load step of every scene and render object that has one, run while memory runs out: it completes, or
// throws leaving its object as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "core/errors.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/producers.h"
#include "render/render_system.h"
#include "render/shadow_caster.h"
#include "scene/camera.h"
#include "scene/light.h"

namespace kst {
namespace {

using kst::testing::completes_with_request_refused;

// What a post-load sets up in each object, as its public state shows it.
std::string placement(const Object3D& object) {
    std::ostringstream text;
    // The local transform is left out because the test sets it itself. The parent is compared by
    // address.
    for (const float element : object.world.m) text << element << ' ';
    text << object.parent << ' ' << object.children().size();
    return text.str();
}

std::string palettes(const Bones& bones) {
    std::ostringstream text;
    // Each matrix is read through its pointer and represented by element 12 alone. The bar closes
    // a palette, so two matrices then one reads differently from one then two.
    for (uint32_t p = 0; p < bones.palettes.size(); ++p) {
        for (const Matrix4* matrix : bones.palette(p)) text << matrix->m[12] << ' ';
        text << "| ";
    }
    return text.str();
}

std::string link(const Model& model) {
    std::ostringstream text;
    // Materials and blocks are written as addresses, so a record that ends up on another block
    // shows even where the names agree. materials() and parameters() are indexed by record and
    // must be as long as batches().
    for (size_t i = 0; i < model.batches().size(); ++i) {
        text << model.materials()[i] << ' ' << model.parameters()[i]->material.get() << ' '
             << model.batches()[i]->name.str() << ' ' << model.batches()[i]->parameters << " | ";
    }
    for (const auto& draw : model.whole_batches()) text << draw.get() << ' ' << draw->name.str() << ' ';
    return text.str();
}

// The objects in the state a load leaves them in, where the post-load has something to set up: a moved scene
// object, bones whose palettes changed, unsorted edges, producers over sources, a caster, and a model whose
// group's entries changed (its post-load links every record to them, and refuses a group that lacks one).
TEST(PostLoadOutOfMemory, EveryPostLoadCompletesOrLeavesItsObjectAsItWas) {
    RenderSystem system;
    Object3D bone;
    bone.local.set_translation({3, 0, 0});
    bone.update_world_transform();
    Geometry geometry;
    Topology topology(Topology::triangle_list, 3);
    Material former[2], given[2];
    former[0].set_name(script::idstring("post_load_former_0"));
    former[1].set_name(script::idstring("post_load_former_1"));
    given[0].set_name(script::idstring("post_load_given_0"));
    given[1].set_name(script::idstring("post_load_given_1"));
    // The linked model has two records with a material each: the first group can serve both, the
    // second has an entry for one and so gets its post-load refused.
    MaterialGroup group(2), short_group(1);
    short_group.materials = {&given[0]};
    InterleavedArchiveGP vertices;
    TopologyIP indices;

    const auto placed = [](auto* object) {
        // Only the local transform moves, with no update_world_transform as for the bone above, so
        // the world matrix is left for the post-load.
        object->local.set_translation({1, 2, 3});
        return std::unique_ptr<PersistentObject>(object);
    };
    const auto skeleton = [&](auto* bones) {
        // Its palettes' matrices as set_skeleton found them, then other ones for the post-load.
        bones->palettes = {{0}, {0}};
        bones->set_skeleton(nullptr, {&bone}, {Matrix4()});
        // The first palette goes from one entry to two, so what was set up for {0} no longer fits
        // it. The number of palettes stays two, which lets palettes() ask for each before the
        // post-load too.
        bones->palettes = {{0, 0}, {0}};
        return std::unique_ptr<PersistentObject>(bones);
    };
    const auto linked_model = [&](MaterialGroup& relinked_to) {
        // An earlier try may have left the given materials in this shared group, so the former
        // ones go back in before set_batches links to them.
        group.materials = {&former[0], &former[1]};
        auto* model = new Model;
        model->material_group = &group;
        ModelBatch record;
        record.count = 1;
        record.producers = {&vertices};
        record.index_producer = &indices;
        model->set_batches({record, record}, {&former[0], &former[1]});
        // This comes after set_batches, so the records still hold the former materials while the
        // group already names the given ones. For the short group, the model is pointed at another
        // group instead.
        if (&relinked_to == &group) group.materials = {&given[0], &given[1]};
        model->material_group = &relinked_to;
        return std::unique_ptr<PersistentObject>(model);
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<PersistentObject>()> make;
        // Text of what the post-load may change. For the producers that is the use count of their
        // source, so those rows ignore the object passed in.
        std::function<std::string(PersistentObject&)> state;
    } rows[] = {
        {"Object3D", [&] { return placed(new Object3D); },
         [](PersistentObject& o) { return placement(dynamic_cast<Object3D&>(o)); }},
        {"Camera", [&] { return placed(new Camera); },
         [](PersistentObject& o) { return placement(dynamic_cast<Object3D&>(o)); }},
        {"Light", [&] { return placed(new Light); },
         [](PersistentObject& o) { return placement(dynamic_cast<Object3D&>(o)); }},
        {"ShadowCaster", [&] { return placed(new ShadowCaster); },
         [](PersistentObject& o) { return placement(dynamic_cast<Object3D&>(o)); }},
        {"SkinBones", [&] { return skeleton(new SkinBones); },
         [](PersistentObject& o) { return palettes(dynamic_cast<Bones&>(o)); }},
        {"PhysiqueBones", [&] { return skeleton(new PhysiqueBones); },
         [](PersistentObject& o) { return palettes(dynamic_cast<Bones&>(o)); }},
        {"Edges",
         [] {
             auto edges = std::make_unique<Edges>();
             edges->edges.resize(3);
             // Gives 2, 1, 0, which the state below writes as "210"; ascending order would read
             // "012".
             for (uint32_t i = 0; i < 3; ++i) edges->edges[i].triangle0 = 2 - i;
             return std::unique_ptr<PersistentObject>(std::move(edges));
         },
         [](PersistentObject& o) {
             std::string order;
             for (const Edges::Edge& edge : dynamic_cast<Edges&>(o).edges) order += std::to_string(edge.triangle0);
             return order;
         }},
        {"TopologyIP",
         [&] {
             // The topology is shared by the tries, so its count starts again from zero; whatever
             // the constructor adds is already in the state taken before the post-load.
             topology.use_count = 0;
             return std::unique_ptr<PersistentObject>(new TopologyIP(&topology));
         },
         [&](PersistentObject&) { return std::to_string(topology.use_count); }},
        {"NormalManagingGP",
         [&] {
             geometry.use_count = 0;
             auto* producer = new NormalManagingGP;
             producer->set_geometry(&geometry);
             return std::unique_ptr<PersistentObject>(producer);
         },
         [&](PersistentObject&) { return std::to_string(geometry.use_count); }},
        {"TextureSpaceGP",
         [&] {
             geometry.use_count = 0;
             auto* producer = new TextureSpaceGP;
             producer->set_geometry(&geometry);
             return std::unique_ptr<PersistentObject>(producer);
         },
         [&](PersistentObject&) { return std::to_string(geometry.use_count); }},
        {"Model", [&] { return linked_model(group); },
         [](PersistentObject& o) { return link(dynamic_cast<Model&>(o)); }},
        {"Model refused", [&] { return linked_model(short_group); },
         [](PersistentObject& o) { return link(dynamic_cast<Model&>(o)); }},
    };
    for (const auto& row : rows) {
        bool completed = false;
        bool refused = false;
        // A post-load that cannot do without its two allocations fails at n = 1 and n = 2 and
        // completes at n = 3, where nothing is left to refuse.
        for (size_t n = 1; !completed && !refused; ++n) {
            SCOPED_TRACE(::testing::Message() << row.name << ", allocation " << n);
            // Object and text are made outside the refused call, so that building them is not what
            // runs out of memory.
            std::unique_ptr<PersistentObject> object = row.make();
            const std::string before = row.state(*object);
            try {
                completed = completes_with_request_refused(n, [&] { object->post_load(); });
            } catch (const ErrorWithCStack&) {
                // This error is about what the group holds, not about memory, so a larger n would
                // meet it again and the row ends. completed stays false, which keeps the
                // comparison below in force.
                refused = true;
            }
            if (!completed) EXPECT_EQ(row.state(*object), before);
        }
    }
}

}  // namespace
}  // namespace kst
