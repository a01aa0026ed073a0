// Skeleton calls that run out of memory part way: the skeleton is left as it was, and the script object table
// holds no slot for the objects the call had begun to name.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "allocation_budget.h"
#include "render/bones.h"
#include "scene/object3d.h"
#include "script/script_object_table.h"

namespace kst {
namespace {

Matrix4 translation(float x, float y, float z) {
    Matrix4 m;
    m.set_translation({x, y, z});
    return m;
}

void move(Object3D& object, const Matrix4& local) {
    object.local = local;
    object.update_world_transform();
}

// A root and three bones, each placed apart, and a skin over them.
struct Skinned {
    Object3D root;
    Object3D bone[3];
    SkinBones skin;

    Skinned() {
        move(root, translation(0, 5, 0));
        for (int i = 0; i < 3; ++i) move(bone[i], translation(float(i), 1, 2));
        skin.set_skeleton(&root, {&bone[0], &bone[1], &bone[2]},
                          {translation(1, 0, 0), translation(0, 2, 0), translation(0, 0, 3)});
        skin.palettes = {{2, 0}};
        skin.post_load();
    }
};

TEST(BonesOutOfMemory, ACallThatRunsOutOfMemoryLeavesTheSkeletonAsItWas) {
    // Each row refuses the n-th allocation of one call, from the first until the call needs no more.
    enum class Call {
        set_skeleton,
        set_bone
    };
    for (Call call : {Call::set_skeleton, Call::set_bone}) {
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << "call " << int(call) << ", allocation " << n);
            const int32_t live_slots = script::ScriptObjectTable::instance().live();
            {
                Skinned skinned;
                const uint64_t stamp = skinned.skin.skeleton_stamp();
                std::vector<std::unique_ptr<Object3D>> fresh(40);
                std::vector<Object3D*> objects;
                for (auto& object : fresh) objects.push_back((object = std::make_unique<Object3D>()).get());
                const std::vector<Matrix4> offsets(objects.size() - 1, translation(1, 2, 3));
                kst::testing::fail_request(n, false);
                try {
                    if (call == Call::set_skeleton) {
                        skinned.skin.set_skeleton(objects[0], {objects.begin() + 1, objects.end()}, offsets);
                    } else {
                        skinned.skin.set_bone(1, objects[0]);
                    }
                    completed = true;
                } catch (const std::bad_alloc&) {
                }
                kst::testing::clear_allocation_budget();
                if (completed) break;
                SkinBones& skin = skinned.skin;
                ASSERT_EQ(skin.bone_count(), 3u);
                EXPECT_EQ(skin.root(), &skinned.root);
                EXPECT_EQ(skin.bone(1), &skinned.bone[1]);
                ASSERT_EQ(skin.matrices().size(), 3u);
                EXPECT_EQ(skin.skeleton_stamp(), stamp);
                ASSERT_EQ(skin.palette_count(), 1u);
                EXPECT_EQ(skin.palette(0)[0], &skin.matrices()[2]);
                // The skeleton still follows its bones, as one that never met a failure does.
                Skinned control;
                for (Skinned* s : {&skinned, &control}) {
                    move(s->bone[1], translation(4, 0, 0));
                    s->skin.update();
                }
                for (uint32_t i = 0; i < 3; ++i) {
                    for (int e = 0; e < 16; ++e) {
                        EXPECT_FLOAT_EQ(skin.bone_matrix(i).m[e], control.skin.bone_matrix(i).m[e]) << i << " " << e;
                    }
                }
            }
            // Every object and skeleton is gone: the table holds what it held before.
            EXPECT_EQ(script::ScriptObjectTable::instance().live(), live_slots);
        }
    }
}

}  // namespace
}  // namespace kst
