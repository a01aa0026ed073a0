/*
 * Names the 32-bit ids by which scene classes are told apart. One id serves several users: is_a
 * compares it while walking up the base classes, and registration files the create function under
 * it. Two classes must not share a value, since the registry keeps the first entry for an id and
 * is_a could no longer separate them.
 */
#pragma once

#include <cstdint>

// The fixed type ids of the scene's persistent classes. Object databases store them, so they never change.
namespace kst::type_ids {

// Controllers and their four value levels.
inline constexpr uint32_t controller = 0x7a136af5;
inline constexpr uint32_t float_controller = 0x71015166;
inline constexpr uint32_t vector2_controller = 0x787d4ceb;
inline constexpr uint32_t vector3_controller = 0x1f014604;
inline constexpr uint32_t rotation_controller = 0x564e7a11;

// The concrete controllers pass their id to their base class as a template argument, as
// ConstRotationController does with const_rotation_controller, so these have to stay compile-time
// constants.
inline constexpr uint32_t const_float_controller = 0x2060697e;
inline constexpr uint32_t linear_float_controller = 0x76bf5b66;
inline constexpr uint32_t step_float_controller = 0x6da951b2;
inline constexpr uint32_t bezier_float_controller = 0x29743550;
inline constexpr uint32_t const_vector2_controller = 0x19f5386a;
inline constexpr uint32_t linear_vector2_controller = 0x247c751b;
inline constexpr uint32_t step_vector2_controller = 0x49b17efb;
inline constexpr uint32_t const_vector3_controller = 0x5b0168d0;
inline constexpr uint32_t linear_vector3_controller = 0x26a5128c;
inline constexpr uint32_t step_vector3_controller = 0x544e238f;
inline constexpr uint32_t bezier_vector3_controller = 0x28db639a;
inline constexpr uint32_t xyz_vector3_controller = 0x33da0fc4;
inline constexpr uint32_t const_rotation_controller = 0x2e540f3c;
inline constexpr uint32_t euler_rotation_controller = 0x033606e8;
inline constexpr uint32_t quat_linear_rotation_controller = 0x648a206c;
inline constexpr uint32_t quat_bez_rotation_controller = 0x197345a5;
inline constexpr uint32_t look_at_rotation_controller = 0x22126dc0;
inline constexpr uint32_t look_at_constr_rotation_controller = 0x679d695b;

// Animated objects and scene nodes.
inline constexpr uint32_t animatable = 0x74f7363f;
inline constexpr uint32_t animation_data = 0x5dc011b8;
inline constexpr uint32_t object3d = 0x0ffcd100;
inline constexpr uint32_t camera = 0x46bf31a7;
inline constexpr uint32_t light = 0xffa13b80;
inline constexpr uint32_t light_set = 0x33552583;
// SoundSource3D uses this value as its script type key too, so it identifies the class to scripts
// as well as in records.
inline constexpr uint32_t sound_source3d = 0x02f35520;

}  // namespace kst::type_ids
