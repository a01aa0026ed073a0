/*
 * Gives render classes their type ids as compile-time constants, kept apart from the classes so
 * that a header can name an id without including the class. EventPublisher, Renderable and
 * RenderableObject3D take their class_type_id from here, and their is_a compares against it.
 * Values must differ from each other and from ids declared elsewhere, such as those of the render
 * methods, or a type test would accept the wrong class.
 */
#pragma once

#include <cstdint>

// The fixed type ids of the render data's classes. Object databases store them, so they never change.
namespace kst::type_ids {

inline constexpr uint32_t texture = 0x4b3b2ecc;
inline constexpr uint32_t simple_texture = 0x072b4d37;
inline constexpr uint32_t cubic_texture = 0x2c5d6201;
inline constexpr uint32_t volumetric_texture = 0x1d0b1808;
inline constexpr uint32_t atlas_sub_texture = 0xf84a5c73;
inline constexpr uint32_t updatable_texture = 0x35426fd3;
inline constexpr uint32_t video_texture = 0xf94e5821;
inline constexpr uint32_t geometry = 0x7ab072d3;
inline constexpr uint32_t topology = 0x4c507a13;
inline constexpr uint32_t geometry_producer = 0x5b504537;
inline constexpr uint32_t index_producer = 0x7c0d26dd;
inline constexpr uint32_t interleaved_archive_gp = 0x32741afd;
inline constexpr uint32_t topology_archive_ip = 0x45367e67;
inline constexpr uint32_t topology_ip = 0x03b634bd;
inline constexpr uint32_t author_tag = 0x7623c465;
inline constexpr uint32_t bones = 0x57892a08;
inline constexpr uint32_t skin_bones = 0x65cc1825;
inline constexpr uint32_t physique_bones = 0x72d27441;
inline constexpr uint32_t uv_scale_offset_base = 0x11376e37;
inline constexpr uint32_t normal_managing_gp = 0x2c1f096f;
inline constexpr uint32_t texture_space_gp = 0x5ed2532f;
inline constexpr uint32_t triangle_normals = 0x003b15e1;
inline constexpr uint32_t bone_blending_gp = 0x1bd84428;
inline constexpr uint32_t bone_blending_ts_gp = 0x261701f4;
inline constexpr uint32_t edges = 0x3b444659;
inline constexpr uint32_t shadow_caster = 0x21421908;
inline constexpr uint32_t custom_sp = 0x65956df7;
inline constexpr uint32_t custom_sp_combiner = 0x5b95473e;
inline constexpr uint32_t custom_shader_parameter_source = 0x5de610b1;
// RenderableObject3D answers to this id too: its is_a asks Renderable, which passes the id on to
// EventPublisher.
inline constexpr uint32_t event_publisher = 0x01392443;
inline constexpr uint32_t renderable = 0x22e21827;
// Also the script type key of RenderableObject3D, whose is_type hands the key straight to is_a;
// the two must stay equal.
inline constexpr uint32_t renderable_object3d = 0x3a6e0f0d;
inline constexpr uint32_t halo = 0x145350d0;
inline constexpr uint32_t material = 0x3c54609c;
inline constexpr uint32_t material_group = 0x29276b1d;
inline constexpr uint32_t model = 0x62212d88;

}  // namespace kst::type_ids
