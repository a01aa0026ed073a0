// An object given another's state by assign or take_over counts a stamp of its own, so that what was made from it
// at its former state (a child's world, a skin's matrices, a blended ambient cube) is made again.
#include <gtest/gtest.h>

#include <functional>

#include "render/bones.h"
#include "render/model.h"
#include "scene/light.h"
#include "scene/object3d.h"

namespace kst {
namespace {

// Moves the object `times` times, updating it after each move: its stamp counts them.
void move_and_update(Object3D& object, const Vector3& position, int times) {
    for (int i = 0; i < times; ++i) {
        object.set_local_pos(position);
        object.update();
    }
}

void place_light(Light& light, const Vector3& position, float red) {
    light.set_local_pos(position);
    light.update_world_transform();
    for (int32_t side = 0; side < Light::ambient_cube_sides; ++side) light.set_ambient_cube_side(side, {red, 0, 0});
}

// What the object's reader made at the object's former state (`make`), then again once the object has taken the
// other's place at x 19 and been updated: the reader's answer then, and what it should be.
struct Reader {
    const char* name;
    std::function<void(Object3D& object)> make;
    std::function<float(Object3D& object)> answer;
    std::function<float(Object3D& object)> expected;
};

TEST(AssignedStamp, WhatWasMadeFromAnObjectIsMadeAgainOnceItTakesAnothersState) {
    Object3D child, bone;
    SkinBones bones_skin, root_skin;
    Light near_light, far_light;
    place_light(near_light, {1, 0, 0}, 40);
    place_light(far_light, {20, 0, 0}, 10);
    bone.set_local_pos({5, 0, 0});
    bone.update();
    LightSelection selection;
    const auto fresh_cube_red = [&](Object3D& owner) {
        LightSelection fresh;
        fresh.owner = &owner;
        fresh.ambient_sources[0] = &near_light;
        fresh.ambient_sources[1] = &far_light;
        return blend_ambient_cube(fresh)[0];
    };
    const Reader readers[] = {
        {"a child's world",
         [&](Object3D& object) {
             child.set_local_pos({1, 0, 0}), child.set_parent(&object);
         },
         [&](Object3D&) {
             child.update();
             return child.world.m[12];
         },
         [&](Object3D& object) { return object.world.m[12] + 1; }},
        {"a skin's bone matrix", [&](Object3D& object) { bones_skin.set_skeleton(nullptr, {&object}, {Matrix4()}); },
         [&](Object3D&) {
             bones_skin.update();
             return bones_skin.matrices()[0].m[12];
         },
         [&](Object3D& object) { return object.world.m[12]; }},
        {"a skin's root", [&](Object3D& object) { root_skin.set_skeleton(&object, {&bone}, {Matrix4()}); },
         [&](Object3D&) {
             root_skin.update();
             return root_skin.matrices()[0].m[12];
         },
         [&](Object3D& object) { return bone.world.m[12] - object.world.m[12]; }},
        {"the ambient cube",
         [&](Object3D& object) {
             selection.owner = &object;
             selection.ambient_sources[0] = &near_light;
             selection.ambient_sources[1] = &far_light;
         },
         [&](Object3D&) { return blend_ambient_cube(selection)[0]; }, fresh_cube_red},
    };
    for (const bool take_over : {false, true}) {
        for (const Reader& reader : readers) {
            SCOPED_TRACE(::testing::Message() << reader.name << (take_over ? ", take_over" : ", assign"));
            Object3D object, other;
            move_and_update(object, {0, 0, 0}, 2);
            // The other's stamp is then the number the object's would come to: the same after assign, one
            // fewer after take_over, whose taker is updated once more.
            move_and_update(other, {19, 0, 0}, take_over ? 1 : 2);
            reader.make(object);
            reader.answer(object);
            if (take_over) {
                object.take_over(other);
            } else {
                object.assign(other);
            }
            object.update();
            EXPECT_EQ(object.world.m[12], 19.0f);
            EXPECT_NEAR(reader.answer(object), reader.expected(object), 1e-4f);
            child.set_parent(nullptr);
        }
    }
}

}  // namespace
}  // namespace kst
