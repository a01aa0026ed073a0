/*
 * Tests references whose objects arrive only after the record that names them was read. An owner
 * is loaded with a ReferenceMap from a record holding an id, then reloaded, changed or destroyed,
 * and only then does register_ref deliver the object for that id. Tables describe the owners by
 * function pointers that build a record, read a field and make a fitting target, and the tests
 * loop over them. Parents of scene objects get tests of their own, since they arrive first and are
 * listed among the parent's children later, in post_load. In the records, an id of 0 means no
 * object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "held_texture.h"
#include "image/general_image_parser.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/halo.h"
#include "render/material.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/producers.h"
#include "render/shadow_caster.h"
#include "render/skinning_producers.h"
#include "render/texture.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene/animatable.h"
#include "scene/animation_data.h"
#include "scene/controller_set.h"
#include "scene/float_vector_controllers.h"
#include "scene/light_set.h"
#include "scene/object3d.h"
#include "scene/reference_controllers.h"
#include "scene_records.h"
#include "utility/data_store.h"
#include "utility/object_database.h"
#include "utility/reference_map.h"

// A host that loads objects with a reference map of its own may reload, replace or destroy an object's list
// of references, or its single references, while the map still waits for the objects those references name.

namespace kst {
namespace {

using testing::Bytes;
using testing::HeldTexture;
using testing::RecordBytes;

// The value only has to differ from 0, which names no object, and from the second id used further
// down.
constexpr uint32_t late_id = 7;

// One object with a list of references, as the host reaches it.
class Subject {
public:
    // Subjects are deleted through pointers to this class, so the destructor has to be virtual.
    virtual ~Subject() = default;
    // A record of two entries; the first names `first`, the second none.
    virtual Bytes record(uint32_t first) const = 0;
    // May be called again on the same object with another map. The archive lives only for the
    // call, so what is still waiting is known to the map and the object alone.
    virtual void load(const Bytes& record, ReferenceMap& references) = 0;
    // Puts a list of another length in place, whose first entry is another object.
    virtual void replace() = 0;
    // Lengthens the list in place; false when no call does.
    virtual bool grow() = 0;
    // Ends only the loaded object. The subject and its targets live on, so the late object can
    // still be delivered afterwards.
    virtual void destroy() = 0;
    // Every reference the object holds, first-entry one first.
    virtual std::vector<const PersistentObject*> filled() const = 0;
    // The subject keeps ownership; the map and the list only point to it.
    virtual PersistentObject* late_target() = 0;
};

// Holds a skeleton, which has a single reference, the root, beside its list of bones, so one load
// leaves both kinds waiting.
class BonesSubject : public Subject {
public:
    Bytes record(uint32_t first) const override {
        // The id stands once ahead of the count of two and once as the first bone, so a single
        // arrival has two places to fill. Each bone, even an empty one, has a matrix after the
        // list.
        return RecordBytes().u32(0).u32(first).u32(2).u32(first).u32(0).matrix(Matrix4()).matrix(Matrix4());
    }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "bones.db");
        bones_->load(archive, references);
    }
    void replace() override {
        // Three bones take the place of two, none of them the target, so a late write through the
        // earlier load would show in the comparison, in the list or at the root.
        bones_->set_skeleton(&other_[0], {&other_[0], &other_[1], &other_[2]}, std::vector<Matrix4>(3));
    }
    // A skeleton is only set as a whole, so the test of grown lists skips this subject.
    bool grow() override { return false; }
    void destroy() override { bones_.reset(); }
    std::vector<const PersistentObject*> filled() const override {
        std::vector<const PersistentObject*> references;
        for (uint32_t i = 0; i < bones_->bone_count(); ++i) references.push_back(bones_->bone(i));
        // The root goes last, which keeps entry 0 the one that the record named.
        references.push_back(bones_->root());
        return references;
    }
    PersistentObject* late_target() override { return &target_; }

private:
    Object3D target_;
    Object3D other_[3];
    // Declared after the objects it points to, so it is destroyed before them. The other subjects
    // keep the same order.
    std::unique_ptr<PhysiqueBones> bones_ = std::make_unique<PhysiqueBones>();
};

// Holds a material group, whose list is a public member that a host can change without any call
// the group could notice.
class MaterialGroupSubject : public Subject {
public:
    Bytes record(uint32_t first) const override { return RecordBytes().u32(2).u32(first).u32(0); }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "group.db");
        group_->load(archive, references);
    }
    void replace() override {
        // The assignment puts five entries into the same group object. Its address stays the same,
        // so the address alone cannot tell a waiting reference that the list it belonged to is
        // gone.
        MaterialGroup replacement(5);
        replacement.materials[0] = &other_;
        *group_ = replacement;
    }
    bool grow() override {
        // Growing from 2 to 64 entries can move the list in memory, so a waiting reference has to
        // find its entry by index and not by a kept address.
        group_->materials.resize(64);
        return true;
    }
    void destroy() override { group_.reset(); }
    std::vector<const PersistentObject*> filled() const override {
        return {group_->materials.begin(), group_->materials.end()};
    }
    PersistentObject* late_target() override { return &target_; }

private:
    Material target_;
    Material other_;
    std::unique_ptr<MaterialGroup> group_ = std::make_unique<MaterialGroup>(0);
};

// Holds a controller set, where a list entry is a channel and channels are reached by number.
class ControllerSetSubject : public Subject {
public:
    // Channels are stored from the last down to 0.
    Bytes record(uint32_t first) const override {
        // Each channel takes three numbers, the controller's id first. Channel 1 comes first with
        // no controller, then channel 0 with the given id.
        return RecordBytes().u32(2).u32(0).u32(0).u32(0).u32(first).u32(0).u32(0);
    }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "controllers.db");
        set_->load(archive, references);
    }
    void replace() override {
        ControllerSet replacement;
        // Filling channels 0 and 4 gives a set that reaches to channel 4, with nothing in between,
        // where the record had just two channels.
        replacement.set_controller(0, &other_);
        replacement.set_controller(4, &other_);
        set_->assign(replacement);
    }
    bool grow() override {
        // Setting a channel beyond the end lengthens the set. Channel 0 must not be the one set
        // here, because setting it would rightly cancel the reference that waits for it.
        set_->set_controller(40, &other_);
        return true;
    }
    void destroy() override { set_.reset(); }
    std::vector<const PersistentObject*> filled() const override {
        std::vector<const PersistentObject*> references;
        for (size_t i = 0; i < set_->size(); ++i) references.push_back(set_->controller(static_cast<int32_t>(i)));
        return references;
    }
    PersistentObject* late_target() override { return &target_; }

private:
    ConstFloatController target_{1.0f};
    ConstFloatController other_{2.0f};
    std::unique_ptr<ControllerSet> set_ = std::make_unique<ControllerSet>();
};

// Holds a list of animatables, changed through the public list as well as through add.
class AnimationDataSubject : public Subject {
public:
    Bytes record(uint32_t first) const override {
        // An empty name and eight zero bytes precede the count of the list and its two ids.
        return RecordBytes().name("").bytes(Bytes(8)).u32(2).u32(first).u32(0);
    }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "animation.db");
        data_->load(archive, references);
    }
    void replace() override {
        AnimationData replacement;
        // Five entries, each the other object, so the arrival of the target at any index would
        // change the comparison.
        for (int i = 0; i < 5; ++i) replacement.add(&other_);
        *data_ = replacement;
    }
    bool grow() override {
        data_->animatables.resize(64);
        return true;
    }
    void destroy() override { data_.reset(); }
    std::vector<const PersistentObject*> filled() const override {
        return {data_->animatables.begin(), data_->animatables.end()};
    }
    PersistentObject* late_target() override { return &target_; }

private:
    Animatable target_;
    Animatable other_;
    std::unique_ptr<AnimationData> data_ = std::make_unique<AnimationData>();
};

// Holds a light set; its record is just a name, the count and the ids.
class LightSetSubject : public Subject {
public:
    Bytes record(uint32_t first) const override { return RecordBytes().name("").u32(2).u32(first).u32(0); }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "lights.db");
        set_->load(archive, references);
    }
    void replace() override {
        LightSet replacement;
        // Entry 0 holds another light and the rest are empty, so a late write to entry 0 would
        // overwrite the light, and one elsewhere would fill an empty place.
        replacement.lights = {&other_, nullptr, nullptr, nullptr, nullptr};
        *set_ = replacement;
    }
    bool grow() override {
        set_->lights.resize(64);
        return true;
    }
    void destroy() override { set_.reset(); }
    std::vector<const PersistentObject*> filled() const override { return {set_->lights.begin(), set_->lights.end()}; }
    PersistentObject* late_target() override { return &target_; }

private:
    Light target_;
    Light other_;
    std::unique_ptr<LightSet> set_ = std::make_unique<LightSet>();
};

// Pairs a name for the failure trace with a maker, so that each pass of a test starts from a fresh
// subject with nothing loaded.
struct Kind {
    const char* name;
    std::unique_ptr<Subject> (*make)();
};

// Returns the base pointer, which gives the makers one common signature and lets them stand in one
// table.
template <class S>
std::unique_ptr<Subject> make_subject() {
    return std::make_unique<S>();
}

const Kind kinds[] = {
    {"Bones", make_subject<BonesSubject>},
    {"MaterialGroup", make_subject<MaterialGroupSubject>},
    {"ControllerSet", make_subject<ControllerSetSubject>},
    {"AnimationData", make_subject<AnimationDataSubject>},
    {"LightSet", make_subject<LightSetSubject>},
};

// Some of the owners in the tables, the halo among them, cannot be constructed without a render
// system.
class LateReferencesTest : public testing::RenderSystemTest {};

TEST_F(LateReferencesTest, AReloadOrReplacedListIsNotFilledByTheEarlierLoad) {
    enum class Change {
        reload,
        replace
    };
    for (const Kind& kind : kinds) {
        for (const Change change : {Change::reload, Change::replace}) {
            SCOPED_TRACE(std::string(kind.name) + (change == Change::reload ? " reloaded" : " replaced"));
            std::unique_ptr<Subject> subject = kind.make();
            ReferenceMap first_load;
            subject->load(subject->record(late_id), first_load);
            // The second load uses a map of its own and a record that names nothing, which leaves
            // empty entries. The first map still has a reference waiting for the same object.
            if (change == Change::reload) {
                ReferenceMap second_load;
                subject->load(subject->record(0), second_load);
            } else {
                subject->replace();
            }
            // Taken after the change and before the arrival, so the comparison shows just what the
            // arrival does.
            const std::vector<const PersistentObject*> before = subject->filled();
            // The object arrives for the outdated load. Its waiting reference must notice that the
            // list now belongs to a later load or to the host, and leave it as it is.
            first_load.register_ref(late_id, subject->late_target());
            EXPECT_EQ(subject->filled(), before);
        }
    }
}

TEST_F(LateReferencesTest, AListGrownWhileWaitingIsFilledAtItsEntry) {
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<Subject> subject = kind.make();
        ReferenceMap references;
        subject->load(subject->record(late_id), references);
        // Subjects whose list cannot grow in place have nothing to show here.
        if (!subject->grow()) continue;
        // Starts from the grown list and changes entry 0 alone. For the controller set, that means
        // the target in channel 0 while the controller in channel 40 stays.
        std::vector<const PersistentObject*> expected = subject->filled();
        expected[0] = subject->late_target();
        references.register_ref(late_id, subject->late_target());
        EXPECT_EQ(subject->filled(), expected);
    }
}

TEST_F(LateReferencesTest, AnObjectDestroyedWhileWaitingIsNotWrittenTo) {
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<Subject> subject = kind.make();
        ReferenceMap references;
        subject->load(subject->record(late_id), references);
        // The owner goes while the map still has its reference waiting, so that reference must
        // learn of the end and not write through an old address.
        subject->destroy();
        references.register_ref(late_id, subject->late_target());
        // The arrival settles the waiting reference even though there was no owner left to fill.
        EXPECT_EQ(references.waiting_count(), 0u);
    }
}

// ---- single references

// The object a field holds, by its whole address, so that a field of any base class compares with the target.
template <class T>
const void* whole(T* object) {
    // A cast to a void pointer gives the start of the complete object. Pointers to different base
    // classes of one object can hold different addresses, and this makes them equal. It reads the
    // object's type, so the object must still be alive.
    return object != nullptr ? dynamic_cast<const void*>(object) : nullptr;
}

// One reference field of one class: a record naming `id` in that field alone, what the field holds, and an
// object of the class the field takes.
struct SingleField {
    // The functions are plain pointers, so the table's lambdas can capture nothing. `held` returns
    // a bare address, which lets fields of unrelated classes share one signature.
    const char* name;
    std::unique_ptr<PersistentObject> (*make_owner)();
    Bytes (*record)(uint32_t id);
    const void* (*held)(PersistentObject& owner);
    std::unique_ptr<PersistentObject> (*make_target)();
};

// Serves the classes with a default constructor. The makers below stand in for those that need
// arguments.
template <class T>
std::unique_ptr<PersistentObject> make() {
    return std::make_unique<T>();
}

std::unique_ptr<PersistentObject> make_float_controller() { return std::make_unique<ConstFloatController>(1.0f); }
std::unique_ptr<PersistentObject> make_image() { return std::make_unique<GeneralImageParser>("late"); }
std::unique_ptr<PersistentObject> make_texture() { return std::make_unique<SimpleTexture>(nullptr); }
std::unique_ptr<PersistentObject> make_topology() { return std::make_unique<Topology>(Topology::triangle_list, 3); }
std::unique_ptr<PersistentObject> make_group() { return std::make_unique<MaterialGroup>(0); }

// Casting a reference throws on a wrong class, where a pointer would turn null. A table row that
// pairs an owner with the wrong accessor therefore fails at once.
template <class Owner>
Owner& as(PersistentObject& owner) {
    return dynamic_cast<Owner&>(owner);
}

// The scene-object record of a root, then the parent's reference id.
Bytes scene_object_record(uint32_t parent_id) {
    // A saved root ends with its parent's id, four bytes of zero. They are cut off and the given
    // id put there, which works as long as the parent is the last field of a scene object's
    // record.
    const Bytes root = testing::saved_record(Object3D());
    return RecordBytes().bytes(Bytes(root.begin(), root.end() - 4)).u32(parent_id);
}

// An empty name and three ids, the shape shared by several controllers and by BoneBlendingGP.
// Passing 0 for two of them leaves one reference waiting.
Bytes three_references(uint32_t first, uint32_t second, uint32_t third) {
    return RecordBytes().name("").u32(first).u32(second).u32(third);
}

// Two numbers common to the textures stand ahead of the fields of the class itself.
Bytes texture_record(const Bytes& fields) { return RecordBytes().u32(0).u32(0).bytes(fields); }

// The positions 0 to 4 stand for geometry, indices, model, edges and normals. Position 1 with id 7
// gives 0, 7, 0, 0, 0 after the scene object's part.
Bytes caster_record(uint32_t position, uint32_t id) {
    RecordBytes record;
    record.bytes(scene_object_record(0));
    for (uint32_t i = 0; i < 5; ++i) record.u32(i == position ? id : 0);
    return record;
}

// One draw record; the references in their stored order: vertex producer, index producer, material group, light
// set, bones.
Bytes model_record(uint32_t position, uint32_t id) {
    // Gives the id to the chosen field and 0 to the other four, so exactly one reference of the
    // model waits. Position 4 puts it at the very end, behind the draw's fields.
    const auto at = [&](uint32_t field) { return field == position ? id : 0u; };
    return RecordBytes()
        .bytes(scene_object_record(0))
        .u32(0)
        .u32(at(0))
        .u32(at(1))
        .u32(1)
        .u32(Topology::triangle_list)
        .u32(0)
        .u32(1)
        .u32(0)
        .u32(3)
        .u32(0)
        .u32(at(2))
        .u32(at(3))
        .u32(0)
        .bytes(Bytes(32, 0))
        .u32(at(4));
}

// Serves both as the number stored in the material's record ahead of the id and as the index into
// its textures.
constexpr uint32_t material_slot = 3;

// In each row the record and the accessor must mean the same field, or the test would look at one
// that stays null. A lambda converts to the function pointer only if it returns exactly Bytes,
// which is why rows that end in a RecordBytes call get().
const SingleField single_fields[] = {
    {"Object3D parent", make<Object3D>, [](uint32_t id) { return scene_object_record(id); },
     [](PersistentObject& o) { return whole(as<Object3D>(o).parent); }, make<Object3D>},
    {"XYZVector3Controller x", make<XYZVector3Controller>, [](uint32_t id) { return three_references(id, 0, 0); },
     [](PersistentObject& o) { return whole(as<XYZVector3Controller>(o).x_controller.get()); }, make_float_controller},
    {"XYZVector3Controller z", make<XYZVector3Controller>, [](uint32_t id) { return three_references(0, 0, id); },
     [](PersistentObject& o) { return whole(as<XYZVector3Controller>(o).z_controller.get()); }, make_float_controller},
    {"EulerRotationController y", make<EulerRotationController>, [](uint32_t id) { return three_references(0, id, 0); },
     [](PersistentObject& o) { return whole(as<EulerRotationController>(o).y_controller.get()); },
     make_float_controller},
    {"LookAtRotationController roll", make<LookAtRotationController>,
     [](uint32_t id) { return three_references(id, 0, 0); },
     [](PersistentObject& o) { return whole(as<LookAtRotationController>(o).roll_controller.get()); },
     make_float_controller},
    {"LookAtRotationController target", make<LookAtRotationController>,
     [](uint32_t id) { return three_references(0, id, 0); },
     [](PersistentObject& o) { return whole(as<LookAtRotationController>(o).target.get()); }, make<Object3D>},
    {"LookAtRotationController object", make<LookAtRotationController>,
     [](uint32_t id) { return three_references(0, 0, id); },
     [](PersistentObject& o) { return whole(as<LookAtRotationController>(o).object.get()); }, make<Object3D>},
    {"LookAtConstrRotationController target", make<LookAtConstrRotationController>,
     [](uint32_t id) { return RecordBytes().name("").u32(0).u32(id).u32(0).u32(0).get(); },
     [](PersistentObject& o) { return whole(as<LookAtConstrRotationController>(o).target.get()); }, make<Object3D>},
    {"LookAtConstrRotationController object", make<LookAtConstrRotationController>,
     [](uint32_t id) { return RecordBytes().name("").u32(0).u32(0).u32(id).u32(0).get(); },
     [](PersistentObject& o) { return whole(as<LookAtConstrRotationController>(o).object.get()); }, make<Object3D>},
    {"LookAtConstrRotationController up object", make<LookAtConstrRotationController>,
     [](uint32_t id) { return RecordBytes().name("").u32(0).u32(0).u32(0).u32(id).get(); },
     [](PersistentObject& o) { return whole(as<LookAtConstrRotationController>(o).up_object.get()); }, make<Object3D>},
    {"SimpleTexture producer", make_texture, [](uint32_t id) { return texture_record(RecordBytes().u32(id)); },
     [](PersistentObject& o) { return whole(as<SimpleTexture>(o).producer.get()); }, make_image},
    {"CubicTexture face 5", make<CubicTexture>,
     [](uint32_t id) { return texture_record(RecordBytes().u32(0).u32(0).u32(0).u32(0).u32(0).u32(id)); },
     [](PersistentObject& o) { return whole(as<CubicTexture>(o).faces[5].get()); }, make_image},
    {"VolumetricTexture slice 0", make<VolumetricTexture>,
     [](uint32_t id) { return texture_record(RecordBytes().u32(2).u32(id).u32(0)); },
     [](PersistentObject& o) { return whole(as<VolumetricTexture>(o).slices.at(0).get()); }, make_image},
    {"AtlasSubTexture parent",
     [] {
         // This class needs arguments, and the null is the parent the record is to fill. The
         // explicit base pointer matters, since a lambda returning a pointer to the derived class
         // would not convert to the table's function type.
         return std::unique_ptr<PersistentObject>(
             std::make_unique<AtlasSubTexture>(nullptr, Vector2(), Vector2(), 0, 0, 0));
     },
     [](uint32_t id) {
         // Four floats stand ahead of the parent's id in this texture's record.
         return texture_record(RecordBytes().floats({0, 0, 1, 1}).u32(id));
     },
     [](PersistentObject& o) { return whole(as<AtlasSubTexture>(o).parent.get()); }, make_texture},
    {"TopologyIP topology", make<TopologyIP>, [](uint32_t id) { return RecordBytes().u32(id).get(); },
     [](PersistentObject& o) { return whole(as<TopologyIP>(o).topology()); }, make_topology},
    {"ShadowCaster geometry", make<ShadowCaster>, [](uint32_t id) { return caster_record(0, id); },
     [](PersistentObject& o) { return whole(as<ShadowCaster>(o).geometry.get()); }, make<NormalManagingGP>},
    {"ShadowCaster indices", make<ShadowCaster>, [](uint32_t id) { return caster_record(1, id); },
     [](PersistentObject& o) { return whole(as<ShadowCaster>(o).indices.get()); }, make<TopologyIP>},
    {"ShadowCaster model", make<ShadowCaster>, [](uint32_t id) { return caster_record(2, id); },
     [](PersistentObject& o) { return whole(as<ShadowCaster>(o).model.get()); }, make<Model>},
    {"ShadowCaster edges", make<ShadowCaster>, [](uint32_t id) { return caster_record(3, id); },
     [](PersistentObject& o) { return whole(as<ShadowCaster>(o).edges.get()); }, make<Edges>},
    {"ShadowCaster normals", make<ShadowCaster>, [](uint32_t id) { return caster_record(4, id); },
     [](PersistentObject& o) { return whole(as<ShadowCaster>(o).normals.get()); }, make<TriangleNormals>},
    {"Model vertex producer", make<Model>, [](uint32_t id) { return model_record(0, id); },
     [](PersistentObject& o) { return whole(as<Model>(o).batches().at(0)->producers.at(0).get()); },
     make<NormalManagingGP>},
    {"Model index producer", make<Model>, [](uint32_t id) { return model_record(1, id); },
     [](PersistentObject& o) { return whole(as<Model>(o).batches().at(0)->index_producer.get()); }, make<TopologyIP>},
    {"Model material group", make<Model>, [](uint32_t id) { return model_record(2, id); },
     [](PersistentObject& o) { return whole(as<Model>(o).material_group.get()); }, make_group},
    {"Model light set", make<Model>, [](uint32_t id) { return model_record(3, id); },
     [](PersistentObject& o) { return whole(as<Model>(o).light_set.get()); }, make<LightSet>},
    {"Model bones", make<Model>, [](uint32_t id) { return model_record(4, id); },
     [](PersistentObject& o) { return whole(as<Model>(o).bones.get()); }, make<PhysiqueBones>},
    {"BoneBlendingGP geometry", make<BoneBlendingGP>, [](uint32_t id) { return three_references(id, 0, 0); },
     [](PersistentObject& o) { return whole(as<BoneBlendingGP>(o).source_geometry.get()); }, make<Geometry>},
    {"BoneBlendingGP topology", make<BoneBlendingGP>, [](uint32_t id) { return three_references(0, id, 0); },
     [](PersistentObject& o) { return whole(as<BoneBlendingGP>(o).source_topology.get()); }, make_topology},
    {"BoneBlendingGP bones", make<BoneBlendingGP>, [](uint32_t id) { return three_references(0, 0, id); },
     [](PersistentObject& o) { return whole(as<BoneBlendingGP>(o).bones.get()); }, make<PhysiqueBones>},
    {"NormalManagingGP geometry", make<NormalManagingGP>,
     [](uint32_t id) { return RecordBytes().u32(id).u32(0).get(); },
     [](PersistentObject& o) { return whole(as<NormalManagingGP>(o).source_geometry.get()); }, make<Geometry>},
    {"NormalManagingGP topology", make<NormalManagingGP>,
     [](uint32_t id) { return RecordBytes().u32(0).u32(id).get(); },
     [](PersistentObject& o) { return whole(as<NormalManagingGP>(o).source_topology.get()); }, make_topology},
    {"TriangleNormals geometry producer", make<TriangleNormals>,
     [](uint32_t id) { return RecordBytes().u32(id).u32(0).get(); },
     [](PersistentObject& o) { return whole(as<TriangleNormals>(o).geometry_producer.get()); }, make<NormalManagingGP>},
    {"TriangleNormals index producer", make<TriangleNormals>,
     [](uint32_t id) { return RecordBytes().u32(0).u32(id).get(); },
     [](PersistentObject& o) { return whole(as<TriangleNormals>(o).index_producer.get()); }, make<TopologyIP>},
    {"Halo texture", make<Halo>,
     [](uint32_t id) { return RecordBytes().bytes(scene_object_record(0)).u32(id).f32(0).f32(1).get(); },
     [](PersistentObject& o) { return whole(as<Halo>(o).texture.get()); }, make_texture},
    {"Material texture", make<Material>,
     [](uint32_t id) { return RecordBytes().name("").bytes(Bytes(48, 0)).u32(1).u32(material_slot).u32(id).get(); },
     [](PersistentObject& o) { return whole(as<Material>(o).textures[material_slot].get()); }, make_texture},
};

// The archive ends with this function, while the owner's reference goes on waiting in the map that
// the caller passed in.
void load_single(PersistentObject& owner, const SingleField& field, uint32_t id, ReferenceMap& references) {
    Archive archive = testing::archive_over(field.record(id), "late.db");
    owner.load(archive, references);
}

TEST_F(LateReferencesTest, AReloadedReferenceKeepsTheObjectOfTheLatestLoad) {
    for (const SingleField& field : single_fields) {
        SCOPED_TRACE(field.name);
        const std::unique_ptr<PersistentObject> owner = field.make_owner();
        const std::unique_ptr<PersistentObject> earlier = field.make_target();
        const std::unique_ptr<PersistentObject> latest = field.make_target();
        ReferenceMap first_load;
        load_single(*owner, field, late_id, first_load);
        ReferenceMap second_load;
        // Both loads name the same id in the same field, but through separate maps, so two
        // references now wait for one place and only the later one may fill it.
        load_single(*owner, field, late_id, second_load);
        second_load.register_ref(late_id, latest.get());
        // Stops here if the later load did not fill the field, as the check after the next arrival
        // would then mean nothing.
        ASSERT_EQ(field.held(*owner), whole(latest.get()));
        // The outdated arrival comes last on purpose of the check: if it still wrote to the field,
        // it would replace the right object and show.
        first_load.register_ref(late_id, earlier.get());
        EXPECT_EQ(field.held(*owner), whole(latest.get()));
        // The outdated reference is dropped from its map as well, not kept for another try.
        EXPECT_EQ(first_load.waiting_count(), 0u);
    }
}

TEST_F(LateReferencesTest, AReferenceOfAnObjectDestroyedWhileWaitingIsNotWritten) {
    for (const SingleField& field : single_fields) {
        SCOPED_TRACE(field.name);
        std::unique_ptr<PersistentObject> owner = field.make_owner();
        const std::unique_ptr<PersistentObject> target = field.make_target();
        ReferenceMap references;
        load_single(*owner, field, late_id, references);
        // Deletes the owner with its reference still waiting. For references inside a part of the
        // owner, such as a model's batch, that part goes with it.
        owner.reset();
        references.register_ref(late_id, target.get());
        EXPECT_EQ(references.waiting_count(), 0u);
    }
}

// The host places a loaded object itself, before the parent its record names arrives or after it arrived but
// before post_load lists the object: that parent takes no part. Taking the object's place makes the taker the only
// child of the record's parent.
TEST_F(LateReferencesTest, AParentTheHostSetsWhileTheRecordsParentWaitsStays) {
    // The ways a host can decide an object's place while the record's parent is still due or not
    // yet listed.
    enum class Act {
        set_parent,
        unlink,
        take_over
    };
    struct Case {
        const char* name;
        Act act;
        // Chooses on which side of the host's act the parent arrives. Both sides need a rule: an
        // arrival afterwards has to be ignored, and an earlier one has to be undone.
        bool parent_arrived_first;
    };
    for (const Case& c : {Case{"set_parent", Act::set_parent, false}, Case{"unlink", Act::unlink, false},
                          Case{"set_parent after the parent arrived", Act::set_parent, true},
                          Case{"unlink after the parent arrived", Act::unlink, true},
                          Case{"taken over after the parent arrived", Act::take_over, true}}) {
        SCOPED_TRACE(c.name);
        Object3D object;
        Object3D record_parent;
        Object3D host_parent;
        Object3D taker;
        ReferenceMap references;
        Archive archive = testing::archive_over(scene_object_record(late_id), "late.db");
        object.load(archive, references);
        // From here the object has its parent, but the parent does not list it as a child until
        // post_load.
        if (c.parent_arrived_first) references.register_ref(late_id, &record_parent);
        switch (c.act) {
            case Act::set_parent: object.set_parent(&host_parent); break;
            case Act::unlink: object.unlink(); break;
            // The taker steps into the object's place below the record's parent and leaves the
            // object without one.
            case Act::take_over: taker.take_over(object); break;
        }
        // The parent arrives after the host has acted, so it must not replace what the host set,
        // nor give a parent to an object that was unlinked.
        if (!c.parent_arrived_first) references.register_ref(late_id, &record_parent);
        // Listing the object with its parent happens here, so a remembered parent from the record
        // would come back at this point if the host's act had not cleared it.
        object.post_load();
        // Only set_parent leaves a parent. After an unlink or a takeover the object is a root.
        Object3D* const expected = c.act == Act::set_parent ? &host_parent : nullptr;
        EXPECT_EQ(object.parent, expected);
        // Both ends of the link are checked. The host's parent must list the object once, though
        // post_load ran after set_parent had already listed it.
        EXPECT_EQ(host_parent.children(),
                  c.act == Act::set_parent ? std::vector<Object3D*>{&object} : std::vector<Object3D*>{});
        // The record's parent must list nobody, except after a takeover, where the taker is its
        // one child and the object is not.
        EXPECT_EQ(record_parent.children(),
                  c.act == Act::take_over ? std::vector<Object3D*>{&taker} : std::vector<Object3D*>{});
    }
}

// A second id lets the two references of one record arrive apart from each other.
constexpr uint32_t other_id = 8;

// An owner with two reference fields (0 and 1) that one record fills, and the setter of field `set`: `record`
// names the fields' ids in that order, `held` and `make_target` answer for one field.
struct SetField {
    const char* name;
    std::unique_ptr<PersistentObject> (*make_owner)();
    Bytes (*record)(uint32_t first_id, uint32_t second_id);
    // Names the field that the setter changes, 0 or 1. The other field is the control, which must
    // still be filled from the record.
    uint32_t set;
    void (*setter)(PersistentObject& owner, PersistentObject& given);
    const void* (*held)(PersistentObject& owner, uint32_t field);
    std::unique_ptr<PersistentObject> (*make_target)(uint32_t field);
};

// Field 0 of the material tests is this slot and field 1 is the slot above, matching the order of
// the pairs in the record.
constexpr uint32_t other_material_slot = 0;

// The textures follow a count as pairs of a slot number and an id, so the slots without a texture
// are not stored.
Bytes material_record(uint32_t first_id, uint32_t second_id) {
    return RecordBytes()
        .name("")
        .bytes(Bytes(48, 0))
        .u32(2)
        .u32(other_material_slot)
        .u32(first_id)
        .u32(material_slot)
        .u32(second_id);
}

const void* material_texture(PersistentObject& owner, uint32_t field) {
    return whole(as<Material>(owner).textures[field == 0 ? other_material_slot : material_slot].get());
}

// The wrapper ends with this call, so the material has to keep the texture inside it and not the
// wrapper. The names must lead to the same slots as the record's pairs, diffuse to slot 0 and
// opacity to slot 3.
void set_material_texture(PersistentObject& owner, PersistentObject& given, uint32_t field) {
    HeldTexture wrapper(&dynamic_cast<Texture&>(given));
    as<Material>(owner).set_texture(
        field == 0 ? script::idstring("diffuse_texture") : script::idstring("opacity_texture"), &wrapper);
}

// The two sources have different classes, so they are compared as whole addresses.
const void* producer_source(PersistentObject& owner, uint32_t field) {
    const NormalManagingGP& producer = as<NormalManagingGP>(owner);
    return field == 0 ? whole(producer.source_geometry.get()) : whole(producer.source_topology.get());
}

// Field 0 takes a geometry and field 1 a topology, the same order as in the record and in
// producer_source.
std::unique_ptr<PersistentObject> make_source(uint32_t field) {
    return field == 0 ? make<Geometry>() : make_topology();
}

// Each owner appears once for either field. Setting the first must leave the second waiting and
// the other way round, so cancelling the whole load at a setter would fail here.
const SetField set_fields[] = {
    {"Material set_texture, diffuse", make<Material>, material_record, 0,
     [](PersistentObject& o, PersistentObject& given) { set_material_texture(o, given, 0); }, material_texture,
     [](uint32_t) { return make_texture(); }},
    {"Material set_texture, opacity", make<Material>, material_record, 1,
     [](PersistentObject& o, PersistentObject& given) { set_material_texture(o, given, 1); }, material_texture,
     [](uint32_t) { return make_texture(); }},
    {"UVScaleOffsetBase set_geometry", make<NormalManagingGP>,
     [](uint32_t first_id, uint32_t second_id) { return RecordBytes().u32(first_id).u32(second_id).get(); }, 0,
     [](PersistentObject& o, PersistentObject& given) {
         as<NormalManagingGP>(o).set_geometry(&dynamic_cast<Geometry&>(given));
     },
     producer_source, make_source},
    {"UVScaleOffsetBase set_topology", make<NormalManagingGP>,
     [](uint32_t first_id, uint32_t second_id) { return RecordBytes().u32(first_id).u32(second_id).get(); }, 1,
     [](PersistentObject& o, PersistentObject& given) {
         as<NormalManagingGP>(o).set_topology(&dynamic_cast<Topology&>(given));
     },
     producer_source, make_source},
};

// The host sets one field of a loaded object before the object its record names there arrives: that object,
// arriving later, takes no part, while the record's other field is still filled.
TEST_F(LateReferencesTest, ATextureOrSourceTheHostSetsWhileTheRecordsWaitsStays) {
    for (const SetField& field : set_fields) {
        SCOPED_TRACE(field.name);
        // The field that is not set: 1 when 0 is set, and 0 when 1 is set.
        const uint32_t kept = 1 - field.set;
        const std::unique_ptr<PersistentObject> owner = field.make_owner();
        const std::unique_ptr<PersistentObject> from_host = field.make_target(field.set);
        const std::unique_ptr<PersistentObject> from_record = field.make_target(field.set);
        const std::unique_ptr<PersistentObject> kept_target = field.make_target(kept);
        ReferenceMap references;
        // The late id always goes to the field that the host sets. For a set field of 1, the ids
        // in record order are 8 and 7.
        const uint32_t ids[2] = {field.set == 0 ? late_id : other_id, field.set == 0 ? other_id : late_id};
        Archive archive = testing::archive_over(field.record(ids[0], ids[1]), "late.db");
        owner->load(archive, references);
        // The host's choice falls between the load and both arrivals, while each field still has a
        // reference waiting.
        field.setter(*owner, *from_host);
        // Delivers the object for the field the host has set, where it must change nothing, and
        // then the one for the field left alone, which must take it.
        references.register_ref(late_id, from_record.get());
        references.register_ref(other_id, kept_target.get());
        EXPECT_EQ(field.held(*owner, field.set), whole(from_host.get()));
        EXPECT_EQ(field.held(*owner, kept), whole(kept_target.get()));
    }
}

// ---- a record's parent between its arrival and post_load ----

// The record of a scene object or a caster (with no references of its own) below the parent of that id.
Bytes child_record(bool caster, uint32_t parent_id) {
    RecordBytes record;
    // The caster's five own references follow the scene object's part. They are 0, so the parent
    // is the only reference that waits.
    record.bytes(scene_object_record(parent_id));
    if (caster) record.u32(0).u32(0).u32(0).u32(0).u32(0);
    return record;
}

std::unique_ptr<Object3D> make_child(bool caster) {
    return caster ? std::make_unique<ShadowCaster>() : std::make_unique<Object3D>();
}

// A persistent type of the host's own, whose post_load runs the host's code amid a database's post_loads.
class HostStep : public PersistentObject {
public:
    // Also the key under which the test registers the type, so that a database can create the
    // object while it loads.
    static constexpr uint32_t class_type_id = 0x51a7e107;
    // Hands over a new object that nobody owns yet. The test below ends its loaded objects through
    // the database's delete_objects.
    static PersistentObject* create() { return new HostStep; }
    bool is_a(uint32_t type_id) const override { return type_id == class_type_id || PersistentObject::is_a(type_id); }
    uint32_t type_id() const override { return class_type_id; }
    // The action must be set before a database loads such an object, since calling an empty
    // std::function throws.
    void post_load() override { action(); }

    // Static, because the database creates the object during the load and the test has no chance
    // to give that object an action of its own.
    static std::function<void()> action;
};
std::function<void()> HostStep::action;

// What reads an object's parent while the parent its record names has arrived and post_load is still to come.
enum class Reader {
    post_load,
    update,
    root,
    taken_over,
    parent_of_a_subtree,
};

// One reader on one kind of object. The caster flag picks the derived class, whose own update and
// post_load run in place of the plain scene object's.
struct WindowCase {
    const char* name;
    Reader reader;
    bool caster;
};

const WindowCase window_cases[] = {
    {"post_load", Reader::post_load, false},
    {"update", Reader::update, false},
    {"root", Reader::root, false},
    {"take_over of the object", Reader::taken_over, false},
    {"set_parent onto the object", Reader::parent_of_a_subtree, false},
    {"a loaded caster's post_load", Reader::post_load, true},
    {"a loaded caster's update", Reader::update, true},
};

// Runs the reader on an object whose record's parent is gone; post_load (when the reader is not) comes after.
void read_parent_of(Object3D& object, Reader reader) {
    switch (reader) {
        // Nothing to do here, because both places that run a reader let post_load follow by
        // themselves.
        case Reader::post_load: break;
        case Reader::update: object.update(); break;
        // Without a parent, the object is its own root.
        case Reader::root: EXPECT_EQ(object.root(), &object); break;
        case Reader::taken_over: {
            // Taking over the object's place gives the taker the object's parent, which must be
            // none. The taker ends with this block, before the object's post_load.
            Object3D taker;
            taker.take_over(object);
            EXPECT_EQ(taker.parent, nullptr);
            break;
        }
        case Reader::parent_of_a_subtree: {
            // Only an object with children looks above its new parent.
            Object3D above;
            Object3D below;
            // Gives the middle object a child, so that putting it below the loaded object has to
            // walk up through that object's parents in search of a loop.
            below.set_parent(&above);
            above.set_parent(&object);
            EXPECT_EQ(above.parent, &object);
            // Unlinked before the block ends, so the loaded object is left without the helpers
            // when it goes on to post_load.
            above.unlink();
            break;
        }
    }
}

// The parent a record names arrives, and the host deletes it before the object's post_load: from then on the
// object has no parent, whoever reads it, and whether the host loads with a map of its own or its code runs
// inside a database's load.
TEST_F(LateReferencesTest, ARecordsParentDeletedBeforePostLoadLeavesTheObjectARoot) {
    for (const WindowCase& c : window_cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("a host's reference map");
            auto parent = std::make_unique<Object3D>();
            const std::unique_ptr<Object3D> object = make_child(c.caster);
            ReferenceMap references;
            Archive archive = testing::archive_over(child_record(c.caster, late_id), "late.db");
            object->load(archive, references);
            // The parent arrives and is deleted straight away. The object is not among its
            // children yet, so the parent has to clear this pointer without help from its list of
            // children.
            references.register_ref(late_id, parent.get());
            parent.reset();
            // The pointer must be null as soon as the parent is gone, not only once a reader or
            // post_load looks at it.
            EXPECT_EQ(object->parent, nullptr);
            read_parent_of(*object, c.reader);
            object->post_load();
            EXPECT_EQ(object->parent, nullptr);
        }
        {
            SCOPED_TRACE("a host's type in a database load");
            // The database creates its objects by type id, so the host's type has to be known
            // before the load below.
            system->types().add(HostStep::class_type_id, HostStep::create);
            Object3D saved_parent;
            HostStep step;
            const std::unique_ptr<Object3D> saved_object = make_child(c.caster);
            saved_object->set_parent(&saved_parent);
            ObjectDatabase saved;
            // The order sets up the moment under test: the step stands between the parent and the
            // object, so its post_load runs when the parent is ready and the object is not.
            saved.objects() = {&saved_parent, &step, saved_object.get()};
            Archive stream("db", new MemoryDataStore, 0, 0, true);
            saved.save_content(stream);
            // Saving left the stream behind the last byte, so it goes back to the start for the
            // load.
            stream.set_position(0, 0);
            ObjectDatabase loaded;
            // Between the parent's post_load and the object's, the host's code deletes the parent.
            HostStep::action = [&] {
                // Deletes the parent from within the load. Its entry is then set to null so that
                // delete_objects does not delete it a second time.
                delete loaded.objects()[0];
                loaded.objects()[0] = nullptr;
                auto& object = dynamic_cast<Object3D&>(*loaded.objects()[2]);
                EXPECT_EQ(object.parent, nullptr);
                read_parent_of(object, c.reader);
            };
            // The action runs inside this call, and the object's own post_load still follows it
            // before the call returns.
            loaded.load_content(stream);
            // The action holds references to this block's database and to the current case, so it
            // must not outlive them.
            HostStep::action = nullptr;
            EXPECT_EQ(dynamic_cast<Object3D&>(*loaded.objects()[2]).parent, nullptr);
            loaded.delete_objects();
        }
    }
}

// Whether following the parents from the object reaches a root within a few steps: these hierarchies are short.
bool parents_end(const Object3D& object) {
    // The limit of eight steps is what ends the walk if the parents form a loop. Three objects in
    // a row need only three steps to reach null, so a proper hierarchy stays well inside it.
    const Object3D* at = &object;
    for (int step = 0; step < 8 && at != nullptr; ++step) at = at->parent;
    return at == nullptr;
}

// A parent that arrived counts in every loop check: the host cannot put it below the object, and it does not
// arrive from below the object, however the object came to have descendants.
TEST_F(LateReferencesTest, AnArrivedParentClosesNoLoopOfParents) {
    // The three ways differ in what comes first: the arrival of the parent, the subtree below the
    // object, or the load itself.
    enum class Way {
        parent_set_below_the_object,
        arrives_from_a_subtree_set_below,
        arrives_from_below_a_reloaded_object,
    };
    struct Case {
        const char* name;
        Way way;
        bool caster;
    };
    for (const Case& c : {Case{"the arrived parent set below the object", Way::parent_set_below_the_object, false},
                          Case{"... a caster", Way::parent_set_below_the_object, true},
                          Case{"a subtree set below the object, its parent arriving from inside it",
                               Way::arrives_from_a_subtree_set_below, false},
                          Case{"... a caster", Way::arrives_from_a_subtree_set_below, true},
                          Case{"an object with children reloaded, its parent arriving from below it",
                               Way::arrives_from_below_a_reloaded_object, false},
                          Case{"... a caster", Way::arrives_from_below_a_reloaded_object, true}}) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Object3D> object = make_child(c.caster);
        Object3D above;
        Object3D below;
        ReferenceMap references;
        // Kept as a function because the cases load at different moments, before or after the
        // object gets its descendants.
        const auto load = [&] {
            Archive archive = testing::archive_over(child_record(c.caster, late_id), "late.db");
            object->load(archive, references);
        };
        // Stays null for the two ways in which the record's parent lies below the object, where
        // the arrival must be refused.
        Object3D* expected_parent = nullptr;
        switch (c.way) {
            case Way::parent_set_below_the_object:
                load();
                references.register_ref(late_id, &above);
                // The object already has this parent, though the parent does not list it yet. The
                // loop check must therefore follow the parent pointers upwards, as the list of
                // children would show nothing.
                EXPECT_THROW(above.set_parent(object.get()), ErrorWithCStack);
                expected_parent = &above;
                break;
            case Way::arrives_from_a_subtree_set_below:
                load();
                below.set_parent(&above);
                // Now the lowest object has the middle one above it, and that one has the loaded
                // object. When the lowest arrives as the loaded object's parent, the chain would
                // close into a ring of three.
                above.set_parent(object.get());
                references.register_ref(late_id, &below);
                break;
            case Way::arrives_from_below_a_reloaded_object:
                // The same chain is built before the load. Loading over the object leaves its
                // children in place, so the arrival has to be checked against them too.
                below.set_parent(&above);
                above.set_parent(object.get());
                load();
                references.register_ref(late_id, &below);
                break;
        }
        // Checked once before post_load, where a loop would already trap whoever walks the
        // parents, and again after it.
        EXPECT_TRUE(parents_end(*object) && parents_end(above) && parents_end(below));
        object->post_load();
        EXPECT_EQ(object->parent, expected_parent);
        EXPECT_TRUE(parents_end(*object) && parents_end(above) && parents_end(below));
        // Unlinked before they go, whatever the hierarchy became.
        above.unlink();
        below.unlink();
        object->unlink();
    }
}

// ---- list entries the host sets while a load waits for them ----

// An owner with a list of two entries (0 and 1) that one record fills, and a setter of entry 0: what it leaves
// there is `given` or null.
struct EntryField {
    const char* name;
    std::unique_ptr<PersistentObject> (*make_owner)();
    Bytes (*record)(uint32_t first_id, uint32_t second_id);
    // Returns what entry 0 must hold from then on. A setter that empties the entry returns null,
    // and that null is as binding as an object.
    PersistentObject* (*setter)(PersistentObject& owner, PersistentObject& given);
    const void* (*held)(PersistentObject& owner, uint32_t entry);
    std::unique_ptr<PersistentObject> (*make_target)();
};

// An animatable's record has a name and then its controller set. The second id comes first,
// because channel 1 is stored ahead of channel 0, each with two more numbers behind its id.
Bytes controllers_record(uint32_t first_id, uint32_t second_id) {
    // Stored from the last channel down.
    return RecordBytes().name("").u32(2).u32(second_id).u32(0).u32(0).u32(first_id).u32(0).u32(0);
}

// Reads the channel through the animatable's own set, so an entry's number is its channel.
const void* channel(PersistentObject& owner, uint32_t entry) {
    return whole(as<Animatable>(owner).controllers().controller(int32_t(entry)));
}

// Setting null and removing are rows of their own. Both leave an empty channel that looks just
// like one still waiting, so the set has to remember that the host decided it.
const EntryField entry_fields[] = {
    {"ControllerSet set_controller", make<Animatable>, controllers_record,
     [](PersistentObject& o, PersistentObject& given) -> PersistentObject* {
         as<Animatable>(o).controllers().set_controller(0, &dynamic_cast<Controller&>(given));
         return &given;
     },
     channel, make_float_controller},
    {"ControllerSet set_controller null", make<Animatable>, controllers_record,
     [](PersistentObject& o, PersistentObject&) -> PersistentObject* {
         as<Animatable>(o).controllers().set_controller(0, nullptr);
         return nullptr;
     },
     channel, make_float_controller},
    {"ControllerSet remove_controller", make<Animatable>, controllers_record,
     [](PersistentObject& o, PersistentObject&) -> PersistentObject* {
         as<Animatable>(o).controllers().remove_controller(0);
         return nullptr;
     },
     channel, make_float_controller},
    {"Bones set_bone", make<PhysiqueBones>,
     [](uint32_t first_id, uint32_t second_id) {
         // The id ahead of the count is 0 here, unlike in the list tests above, so only the two
         // bones wait.
         return RecordBytes()
             .u32(0)
             .u32(0)
             .u32(2)
             .u32(first_id)
             .u32(second_id)
             .matrix(Matrix4())
             .matrix(Matrix4())
             .get();
     },
     [](PersistentObject& o, PersistentObject& given) -> PersistentObject* {
         as<Bones>(o).set_bone(0, &dynamic_cast<Object3D&>(given));
         return &given;
     },
     [](PersistentObject& o, uint32_t entry) { return whole(as<Bones>(o).bone(entry)); }, make<Object3D>},
};

// The host sets a list's entry before the object the record names there arrives: that object, arriving later,
// takes no part, the other entry is still filled, and the owner saves what it holds.
TEST_F(LateReferencesTest, AListEntryTheHostSetsWhileTheRecordsWaitsStays) {
    for (const EntryField& field : entry_fields) {
        SCOPED_TRACE(field.name);
        const std::unique_ptr<PersistentObject> owner = field.make_owner();
        const std::unique_ptr<PersistentObject> from_host = field.make_target();
        const std::unique_ptr<PersistentObject> from_record = field.make_target();
        const std::unique_ptr<PersistentObject> kept_target = field.make_target();
        ReferenceMap references;
        Archive archive = testing::archive_over(field.record(late_id, other_id), "late.db");
        owner->load(archive, references);
        // Keeps what the setter says entry 0 holds, which may be null, for the check after the
        // arrivals.
        PersistentObject* const set = field.setter(*owner, *from_host);
        // This object comes for the entry that the host has decided, so it must be turned away.
        // The next one comes for entry 1, whose reference must have survived the setter.
        references.register_ref(late_id, from_record.get());
        references.register_ref(other_id, kept_target.get());
        EXPECT_EQ(field.held(*owner, 0), whole(set));
        EXPECT_EQ(field.held(*owner, 1), whole(kept_target.get()));
        // Only the host's object and the one for entry 1 are made known to the map for saving. The
        // record's refused object is left out, so the save must manage without it.
        ReferenceMap saving;
        saving.register_object(from_host.get());
        saving.register_object(kept_target.get());
        EXPECT_NO_THROW(testing::saved_record(*owner, saving));
    }
}

}  // namespace
}  // namespace kst
