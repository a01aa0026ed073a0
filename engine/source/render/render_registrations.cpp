/*
 * Fills the persistent type registry, which pairs a class's type id with the function that creates
 * its objects. The scene's types are registered first by their own function, then the render types
 * are added one by one. A class left out of the list has no creator registered here, even if it
 * has a type id.
 */
#include "image/general_image_parser.h"
#include "render/author_tag.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/halo.h"
#include "render/material.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/producers.h"
#include "render/render_system.h"
#include "render/shadow_caster.h"
#include "render/skinning_producers.h"
#include "render/texture.h"
#include "render/triangle_normals.h"
#include "scene/scene_registration.h"

namespace kst {

namespace {

// T must offer a static class_type_id and a create that the registry accepts as a creator.
template <class T>
void add(PersistentTypeRegistry& registry) {
    registry.add(T::class_type_id, &T::create);
}

}  // namespace

void register_persistent_types(PersistentTypeRegistry& registry) {
    register_scene_persistent_types(registry);
    add<Model>(registry);
    add<Halo>(registry);
    add<AuthorTag>(registry);
    add<Geometry>(registry);
    add<SimpleTexture>(registry);
    add<CubicTexture>(registry);
    add<VolumetricTexture>(registry);
    // Registered directly because its creator is a free function, not the T::create that the
    // helper takes.
    registry.add(GeneralImageParser::class_type_id, &create_general_image_parser);
    add<Material>(registry);
    add<MaterialGroup>(registry);
    add<NormalManagingGP>(registry);
    add<TextureSpaceGP>(registry);
    add<InterleavedArchiveGP>(registry);
    add<SkinBones>(registry);
    add<PhysiqueBones>(registry);
    add<BoneBlendingGP>(registry);
    add<BoneBlendingTSGP>(registry);
    add<Topology>(registry);
    add<TopologyIP>(registry);
    add<TopologyArchiveIP>(registry);
    add<ShadowCaster>(registry);
    add<TriangleNormals>(registry);
    add<Edges>(registry);
}

}  // namespace kst
