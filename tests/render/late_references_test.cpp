#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/bones.h"
#include "render/material.h"
#include "render_fixture.h"
#include "scene/animatable.h"
#include "scene/animation_data.h"
#include "scene/controller_set.h"
#include "scene/float_vector_controllers.h"
#include "scene/light_set.h"
#include "scene/object3d.h"
#include "scene_records.h"
#include "utility/reference_map.h"

// A host that loads objects with a reference map of its own may reload, replace or destroy an object's list
// of references while the map still waits for the objects those references name.

namespace kst {
namespace {

using testing::Bytes;
using testing::RecordBytes;

constexpr uint32_t late_id = 7;

// One object with a list of references, as the host reaches it.
class Subject {
public:
    virtual ~Subject() = default;
    // A record of two entries; the first names `first`, the second none.
    virtual Bytes record(uint32_t first) const = 0;
    virtual void load(const Bytes& record, ReferenceMap& references) = 0;
    // Puts a list of another length in place, whose first entry is another object.
    virtual void replace() = 0;
    // Lengthens the list in place; false when no call does.
    virtual bool grow() = 0;
    virtual void destroy() = 0;
    // Every reference the object holds, first-entry one first.
    virtual std::vector<const PersistentObject*> filled() const = 0;
    virtual PersistentObject* late_target() = 0;
};

class BonesSubject : public Subject {
public:
    Bytes record(uint32_t first) const override {
        return RecordBytes().u32(0).u32(first).u32(2).u32(first).u32(0).matrix(Matrix4()).matrix(Matrix4());
    }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "bones.db");
        bones_->load(archive, references);
    }
    void replace() override {
        bones_->set_skeleton(&other_[0], {&other_[0], &other_[1], &other_[2]}, std::vector<Matrix4>(3));
    }
    bool grow() override { return false; }
    void destroy() override { bones_.reset(); }
    std::vector<const PersistentObject*> filled() const override {
        std::vector<const PersistentObject*> references;
        for (uint32_t i = 0; i < bones_->bone_count(); ++i) references.push_back(bones_->bone(i));
        references.push_back(bones_->root());
        return references;
    }
    PersistentObject* late_target() override { return &target_; }

private:
    Object3D target_;
    Object3D other_[3];
    std::unique_ptr<PhysiqueBones> bones_ = std::make_unique<PhysiqueBones>();
};

class MaterialGroupSubject : public Subject {
public:
    Bytes record(uint32_t first) const override { return RecordBytes().u32(2).u32(first).u32(0); }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "group.db");
        group_->load(archive, references);
    }
    void replace() override {
        MaterialGroup replacement(5);
        replacement.materials[0] = &other_;
        *group_ = replacement;
    }
    bool grow() override {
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

class ControllerSetSubject : public Subject {
public:
    // Channels are stored from the last down to 0.
    Bytes record(uint32_t first) const override {
        return RecordBytes().u32(2).u32(0).u32(0).u32(0).u32(first).u32(0).u32(0);
    }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "controllers.db");
        set_->load(archive, references);
    }
    void replace() override {
        ControllerSet replacement;
        replacement.set_controller(0, &other_);
        replacement.set_controller(4, &other_);
        set_->assign(replacement);
    }
    bool grow() override {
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

class AnimationDataSubject : public Subject {
public:
    Bytes record(uint32_t first) const override {
        return RecordBytes().name("").bytes(Bytes(8)).u32(2).u32(first).u32(0);
    }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "animation.db");
        data_->load(archive, references);
    }
    void replace() override {
        AnimationData replacement;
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

class LightSetSubject : public Subject {
public:
    Bytes record(uint32_t first) const override { return RecordBytes().name("").u32(2).u32(first).u32(0); }
    void load(const Bytes& record, ReferenceMap& references) override {
        Archive archive = testing::archive_over(record, "lights.db");
        set_->load(archive, references);
    }
    void replace() override {
        LightSet replacement;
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

struct Kind {
    const char* name;
    std::unique_ptr<Subject> (*make)();
};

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
            if (change == Change::reload) {
                ReferenceMap second_load;
                subject->load(subject->record(0), second_load);
            } else {
                subject->replace();
            }
            const std::vector<const PersistentObject*> before = subject->filled();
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
        if (!subject->grow()) continue;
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
        subject->destroy();
        references.register_ref(late_id, subject->late_target());
        EXPECT_EQ(references.waiting_count(), 0u);
    }
}

}  // namespace
}  // namespace kst
