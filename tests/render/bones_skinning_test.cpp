/*
 * Tests how bone objects become skinning matrices and how those matrices become vertices. Bones
 * takes a root, bone objects and offsets through set_skeleton; post_load computes the first
 * matrices, and update computes them again when something relevant has moved, counting a version.
 * Its palettes answer with pointers into those same matrices. A skinning producer reads a
 * geometry, a topology and the bones; vertex_layout runs before produce, since it gives the count
 * and channels that size the output buffer. Further tests send these objects through saving,
 * loading, cloning and deletion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "mesh_fixtures.h"
#include "render/bones.h"
#include "render/produced_mesh.h"
#include "render/skinning_producers.h"
#include "render_fixture.h"
#include "scene/object3d.h"
#include "scene_records.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using testing::Bytes;
using testing::RecordBytes;

Matrix4 translation(float x, float y, float z) {
    Matrix4 m;
    m.set_translation({x, y, z});
    return m;
}

// Row vectors are multiplied from the left, so the first row is where the x axis goes: (cos, sin,
// 0). A quarter turn takes (1, 0, 0) to (0, 1, 0). The elements not written here rely on a default
// Matrix4 being the identity.
Matrix4 rotation_z(float angle) {
    Matrix4 m;
    m.m[0] = std::cos(angle);
    m.m[1] = std::sin(angle);
    m.m[4] = -std::sin(angle);
    m.m[5] = std::cos(angle);
    return m;
}

// Writing local alone would leave world stale, and the bone matrices are made from world. No
// object in these tests has a parent, so world equals local afterwards.
void move(Object3D& object, const Matrix4& local) {
    object.local = local;
    object.update_world_transform();
}

void expect_matrix(const Matrix4& actual, const Matrix4& expected, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << " element " << i;
}

// The root is not the parent of the bones, so moving it leaves their worlds alone and a test can
// tell a root change from a bone change. Bones are given the addresses of these members, so a copy
// of a Skeleton would not be the one they follow.
struct Skeleton {
    Object3D root;
    Object3D bone[3];
    std::vector<Matrix4> offsets{translation(1, 0, 0), rotation_z(0.5f), translation(0, 0, 2)};

    Skeleton() {
        move(root, translation(0, 5, 0));
        move(bone[0], rotation_z(0.25f));
        move(bone[1], translation(3, 0, 0));
        // The rotation applies first and the translation second, so this bone still stands at (1,
        // 1, 1).
        move(bone[2], rotation_z(1.0f) * translation(1, 1, 1));
    }
    // Palette 0 names bone 2 and then bone 0, out of order on purpose of telling entry from bone
    // index: a palette that ignored its indices would be caught. post_load comes last because it
    // computes from the bones and offsets set before it; the tests read matrices right after it,
    // without an update.
    void attach(Bones& bones, bool with_root) {
        bones.set_skeleton(with_root ? &root : nullptr, {&bone[0], &bone[1], &bone[2]}, offsets);
        bones.palettes = {{2, 0}};
        bones.post_load();
    }
};

TEST(Bones, FirstMatricesAreOffsetTimesWorldTimesSkinAndThePaletteFollowsThem) {
    Skeleton skeleton;
    SkinBones skin;
    // For bone 0 the offset (1, 0, 0) is turned by 0.25 to about (0.969, 0.247, 0), and the skin
    // matrix then lifts it to z 7. A different order of the three factors would give another
    // matrix.
    skin.skin_matrix = translation(0, 0, 7);
    skeleton.attach(skin, true);
    for (uint32_t i = 0; i < 3; ++i) {
        // The root does not enter the first computation.
        expect_matrix(skin.bone_matrix(i), skeleton.offsets[i] * skeleton.bone[i].world * skin.skin_matrix, "skin");
    }
    ASSERT_EQ(skin.palette(0).size(), 2u);
    // Addresses are compared, not values: a palette entry is the matrix itself, so a recomputed
    // matrix shows through the palette without a copy.
    EXPECT_EQ(skin.palette(0)[0], &skin.matrices()[2]);
    EXPECT_EQ(skin.palette(0)[1], &skin.matrices()[0]);

    PhysiqueBones physique;
    skeleton.attach(physique, false);
    for (uint32_t i = 0; i < 3; ++i) {
        expect_matrix(physique.bone_matrix(i), skeleton.offsets[i] * skeleton.bone[i].world, "physique");
    }
}

TEST(Bones, ABoneAndItsOffsetSetOneByOneEnterTheNextComputation) {
    Skeleton skeleton;
    PhysiqueBones physique;
    skeleton.attach(physique, false);
    Object3D other;
    move(other, translation(0, 0, 4));
    // Slot 1 gets a new bone and a new offset while slots 0 and 2 keep theirs. The matrices are
    // read after the second post_load, which brings both changes in: slot 1 becomes a turn of 0.75
    // followed by a move to z 4.
    physique.set_bone(1, &other);
    physique.set_offset(1, rotation_z(0.75f));
    EXPECT_EQ(physique.bone(1), &other);
    EXPECT_EQ(physique.bone(2), &skeleton.bone[2]);
    physique.post_load();
    expect_matrix(physique.bone_matrix(1), rotation_z(0.75f) * other.world, "set bone");
    expect_matrix(physique.bone_matrix(2), skeleton.offsets[2] * skeleton.bone[2].world, "kept bone");
}

TEST(Bones, UpdatesRecomputeOnlyWhatMoved) {
    Skeleton skeleton;
    SkinBones skin;
    skeleton.attach(skin, true);
    PhysiqueBones physique;
    skeleton.attach(physique, true);
    // One update goes before the versions are noted, so whatever it still has to compute after
    // post_load is not counted against the idle update that follows.
    skin.update();
    physique.update();
    const uint32_t skin_version = skin.version();
    const uint32_t physique_version = physique.version();
    skin.update();
    physique.update();
    EXPECT_EQ(skin.version(), skin_version);
    EXPECT_EQ(physique.version(), physique_version);

    // Only the root moves: every skin matrix takes the root's inverse, the physique keeps its matrices.
    const Matrix4 before = physique.bone_matrix(1);
    move(skeleton.root, translation(0, 9, 0) * rotation_z(0.3f));
    skin.update();
    physique.update();
    EXPECT_EQ(skin.version(), skin_version + 1);
    EXPECT_EQ(physique.version(), physique_version);
    // Compared exactly, not within a tolerance: the physique must have left the matrix untouched,
    // not computed a near equal one.
    EXPECT_EQ(physique.bone_matrix(1), before);
    // The copy is inverted in place, leaving the root as it was. The root's world puts its origin
    // at 9 * (-sin 0.3, cos 0.3), about (-2.66, 8.60, 0), and the inverse takes that point back to
    // (0, 0, 0).
    Matrix4 root_inverse = skeleton.root.world;
    root_inverse.invert();
    for (uint32_t i = 0; i < 3; ++i) {
        expect_matrix(skin.bone_matrix(i), skeleton.offsets[i] * skeleton.bone[i].world * root_inverse, "moved root");
    }

    // A bone moves: the physique brings in the rigid inverse of its root.
    move(skeleton.bone[1], translation(4, 0, 0));
    physique.update();
    EXPECT_EQ(physique.version(), physique_version + 1);
    // The root is a rotation and a translation without scale, so its rigid inverse equals the
    // general inverse computed above and root_inverse serves for both kinds. The earlier root move
    // enters only now, together with the bone's.
    expect_matrix(physique.bone_matrix(1), skeleton.offsets[1] * skeleton.bone[1].world * root_inverse, "rigid");
}

TEST(Bones, RecordsRoundTripFieldByFieldAndHostileOnesAreRefused) {
    Skeleton skeleton;
    PhysiqueBones physique;
    skeleton.attach(physique, true);
    ReferenceMap references;
    // The order of registration gives the ids the record must hold: the root is 1 and the bones
    // are 2, 3 and 4.
    references.register_object(&skeleton.root);
    for (Object3D& bone : skeleton.bone) references.register_object(&bone);
    RecordBytes expected;
    // One palette of two entries, 2 and 0; then the root's id 1; then three bones with ids 2, 3
    // and 4. The offsets follow, one matrix for each bone.
    expected.u32(1).u32(2).u32(2).u32(0).u32(1).u32(3).u32(2).u32(3).u32(4);
    for (const Matrix4& offset : skeleton.offsets) expected.matrix(offset);
    EXPECT_EQ(testing::saved_record(physique, references), expected.get());

    SkinBones skin;
    skeleton.attach(skin, false);
    RecordBytes skin_expected;
    // Attached without a root, so the fifth number is 0 where the physique has 1. A skin's record
    // also ends with one matrix more, its skin matrix.
    skin_expected.u32(1).u32(2).u32(2).u32(0).u32(0).u32(3).u32(2).u32(3).u32(4);
    for (const Matrix4& offset : skeleton.offsets) skin_expected.matrix(offset);
    skin_expected.matrix(skin.skin_matrix);
    EXPECT_EQ(testing::saved_record(skin, references), skin_expected.get());

    PhysiqueBones loaded;
    Archive archive = testing::archive_over(expected, "bones.db");
    ReferenceMap load_references;
    // post_load is not called: the bone count and the palettes must be readable from the load
    // alone, before any matrix exists.
    loaded.load(archive, load_references);
    EXPECT_EQ(loaded.bone_count(), 3u);
    EXPECT_EQ(loaded.palettes, physique.palettes);

    PhysiqueBones empty;
    // No palettes, no root and no bones. post_load and update must both accept this, and with
    // nothing to compute the version stays at 0.
    testing::load_record(empty, RecordBytes().u32(0).u32(0).u32(0));
    empty.post_load();
    empty.update();
    EXPECT_EQ(empty.version(), 0u);

    // The first record's palettes come before its bone count, so index 5 can be judged only once
    // the count of 1 has been read. In the second, 0x40000000 palettes of at least four bytes each
    // come to 2 to the power 32, which is zero in 32-bit arithmetic and would look small to a
    // check done there.
    const Bytes hostile[] = {
        RecordBytes().u32(1).u32(1).u32(5).u32(0).u32(1).u32(0).matrix(Matrix4()),  // palette index 5 of 1 bone
        RecordBytes().u32(0x40000000),                                              // palettes beyond the record
        RecordBytes().u32(0).u32(0).u32(0x10000000),                                // bones beyond the record
    };
    for (const Bytes& record : hostile) {
        // New bones and a new map for each record, so that what one refused load leaves behind
        // cannot decide the next.
        PhysiqueBones bones;
        Archive input = testing::archive_over(record, "hostile.db");
        ReferenceMap map;
        EXPECT_ANY_THROW(bones.load(input, map));
    }
}

TEST(Bones, ADeepCopyTakesTheBoneObjectsAlong) {
    Skeleton skeleton;
    SkinBones skin;
    skeleton.attach(skin, true);
    CloneManager manager;
    const uint32_t id = manager.clone({&skin});
    // The first result is the copy of the object asked for; the objects it brings along come after
    // it.
    const auto* copy = dynamic_cast<const SkinBones*>((*manager.results(id))[0].object);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, &skin);
    EXPECT_EQ(copy->version(), 0u);
    // The copy's palette must lead to the copy's own matrices. Pointers carried over from the
    // source would show the source's pose instead.
    EXPECT_EQ(copy->palette(0)[0], &copy->matrices()[2]);
    // The five are the skin, its root and its three bones.
    EXPECT_EQ(manager.results(id)->size(), 5u);
}

// A geometry of positions, texture coordinates, four bone indices and four weights per vertex.
Geometry skinned_geometry(const testing::TestMesh& mesh, uint32_t bone_count) {
    Geometry geometry = testing::geometry_of(mesh, {{channel_type::bytes4, channel_usage::bone_indices},
                                                    {channel_type::float4, channel_usage::blend_weights}});
    const VertexChannelViews views = views_of(geometry);
    for (uint32_t v = 0; v < mesh.positions.size(); ++v) {
        // bone_count must not be zero. With 3 bones, vertex 4 gets bones 1, 2, 0 and 1, so bone 1
        // counts twice, with 0.4 and 0.1. With 1 bone all four entries are bone 0 and the weights
        // add up to 1, which leaves a vertex fully on that bone.
        const uint8_t bones[4] = {uint8_t(v % bone_count), uint8_t((v + 1) % bone_count), uint8_t((v + 2) % bone_count),
                                  uint8_t((v + 3) % bone_count)};
        std::memcpy(views.find(channel_usage::bone_indices).element(v), bones, 4);
        const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
        std::memcpy(views.find(channel_usage::blend_weights).element(v), weights, sizeof weights);
    }
    return geometry;
}

TEST(SkinningProducers, SkinnedCylinderMatchesAPlainMatrixMultiplyPerVertex) {
    Skeleton skeleton;
    PhysiqueBones bones;
    skeleton.attach(bones, false);
    const testing::TestMesh cylinder = testing::cylinder_mesh(6, 12, 4.0f);
    const Geometry geometry = skinned_geometry(cylinder, 3);
    const Topology topology = testing::topology_of(cylinder);
    BoneBlendingGP producer;
    producer.source_geometry = &geometry;
    producer.source_topology = &topology;
    producer.bones = &bones;
    EXPECT_EQ(producer.production_mode(), 2u);

    uint32_t count = 0;
    // Fills in count as well as returning the channels; both are needed before the output can be
    // allocated. Bone indices and weights are inputs only, so they are absent from the layout.
    const VertexChannels layout = producer.vertex_layout(count);
    EXPECT_EQ(layout, (VertexChannels{{channel_type::float3, channel_usage::position},
                                      {channel_type::float3, channel_usage::normal},
                                      {channel_type::float2, channel_usage::texture_coordinates + 1}}));
    // Two channels of three floats and one of two: 12 + 12 + 8 bytes.
    EXPECT_EQ(vertex_size_of(layout), 32u);
    std::vector<uint8_t> out(size_t(count) * 32);
    producer.produce(out.data(), 0, count);
    const VertexChannelViews views = interleaved_views(layout, out.data(), count);
    const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
    for (uint32_t v = 0; v < count; ++v) {
        Vector3 expected;
        for (uint32_t k = 0; k < 4; ++k) {
            // The indices and weights repeat those of skinned_geometry and must change with them.
            // Vertex 4 gives 0.4 of matrix 1, 0.3 of matrix 2, 0.2 of matrix 0 and 0.1 of matrix
            // 1. Blending transformed points equals transforming by the blended matrix, apart from
            // the rounding that the tolerance allows.
            expected += transform_point(cylinder.positions[v], bones.bone_matrix((v + k) % 3)) * weights[k];
        }
        const Vector3 actual = views.find(channel_usage::position).get<Vector3>(v);
        EXPECT_NEAR(actual.x, expected.x, 1e-4f) << v;
        EXPECT_NEAR(actual.y, expected.y, 1e-4f) << v;
        EXPECT_NEAR(actual.z, expected.z, 1e-4f) << v;
        const Vector3 n = views.find(channel_usage::normal).get<Vector3>(v);
        // A zero normal has no length to check and is accepted; any other must have been brought
        // to unit length.
        if (n != Vector3{}) {
            EXPECT_NEAR(n.length(), 1.0f, 1e-3f) << v;
        }
        // Compared exactly, because texture coordinates are carried over and not computed.
        EXPECT_EQ(views.find(channel_usage::texture_coordinates + 1).get<Vector2>(v).x, cylinder.coordinates[v].x);
    }
}

TEST(SkinningProducers, WeightsAreTakenAsStoredAndForeignBonesAreLeftOut) {
    testing::TestMesh mesh;
    mesh.positions = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    mesh.indices = {0, 1, 2};
    // A group for each vertex, although all three stand at the same point: each then has its own
    // bones and weights to show.
    mesh.groups = {0, 1, 2};
    Geometry geometry = testing::geometry_of(mesh, {{channel_type::bytes4, channel_usage::bone_indices},
                                                    {channel_type::float2, channel_usage::blend_weights}});
    const VertexChannelViews views = views_of(geometry);
    const uint8_t bones_of[3][4] = {{0, 1, 0, 0}, {2, 1, 0, 0}, {9, 1, 0, 0}};
    const Vector2 weights_of[3] = {{0.5f, 0.2f}, {0.0f, 1.0f}, {0.5f, 0.5f}};
    for (uint32_t v = 0; v < 3; ++v) {
        // The channels are reached by place, not by usage: 1 must be the bone indices and 2 the
        // weights, so a channel added ahead of them would shift both. With two weights for each
        // vertex, the last two indices carry none.
        std::memcpy(views.views[1].element(v), bones_of[v], 4);
        views.views[2].set(v, weights_of[v]);
    }
    Topology topology = testing::topology_of(mesh);
    Object3D a;
    Object3D b;
    Object3D c;
    // Bones a and b both take (1, 2, 3) to (2, 2, 3), so only the sum of their weights matters.
    // Bone c moves along z, so any share of it would show there.
    move(a, translation(1, 0, 0));
    move(b, translation(1, 0, 0));
    move(c, translation(0, 0, 10));
    PhysiqueBones bones;
    bones.set_skeleton(nullptr, {&a, &b, &c}, {Matrix4(), Matrix4(), Matrix4()});
    bones.post_load();
    BoneBlendingGP producer;
    producer.source_geometry = &geometry;
    producer.source_topology = &topology;
    producer.bones = &bones;
    uint32_t count = 0;
    const VertexChannels layout = producer.vertex_layout(count);
    std::vector<uint8_t> out(size_t(count) * vertex_size_of(layout));
    producer.produce(out.data(), 0, count);
    const VertexChannelView positions = interleaved_views(layout, out.data(), count).find(channel_usage::position);
    // The result is (1.4, 1.4, 2.1). The missing 0.3 goes to no bone; scaling the weights up to 1
    // would give (2, 2, 3).
    EXPECT_EQ(positions.get<Vector3>(0), (Vector3{2, 2, 3} * 0.7f));  // 0.5 + 0.2, not renormalised
    EXPECT_EQ(positions.get<Vector3>(1), (Vector3{2, 2, 3}));         // only bone 1
    EXPECT_EQ(positions.get<Vector3>(2), (Vector3{2, 2, 3} * 0.5f));  // bone 9 does not exist
}

TEST(SkinningProducers, TheTangentProducerGivesAFlatQuadItsFrame) {
    testing::TestMesh quad;
    quad.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    quad.coordinates = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    quad.indices = {0, 1, 2, 2, 1, 3};
    quad.groups = {0, 0, 0, 0};
    Geometry geometry = skinned_geometry(quad, 1);
    Topology topology = testing::topology_of(quad);
    // It stands at the origin and its offset is the identity, so skinning changes nothing and the
    // frame comes from the quad alone. Texture coordinates equal x and y here, which makes u run
    // along x, v along y and their cross product along z.
    Object3D still;
    PhysiqueBones bones;
    bones.set_skeleton(nullptr, {&still}, {Matrix4()});
    bones.post_load();
    BoneBlendingTSGP producer;
    producer.source_geometry = &geometry;
    producer.source_topology = &topology;
    producer.bones = &bones;
    uint32_t count = 0;
    const VertexChannels layout = producer.vertex_layout(count);
    EXPECT_EQ(layout, (VertexChannels{{channel_type::float3, channel_usage::position},
                                      {channel_type::float3, channel_usage::normal},
                                      {channel_type::float2, channel_usage::texture_coordinates + 1},
                                      {channel_type::float3, channel_usage::tangent_u},
                                      {channel_type::float3, channel_usage::tangent_v}}));
    std::vector<uint8_t> out(size_t(count) * vertex_size_of(layout));
    producer.produce(out.data(), 0, count);
    const VertexChannelViews views = interleaved_views(layout, out.data(), count);
    for (uint32_t v = 0; v < 4; ++v) {
        EXPECT_EQ(views.find(channel_usage::tangent_u).get<Vector3>(v), (Vector3{1, 0, 0})) << v;
        EXPECT_EQ(views.find(channel_usage::tangent_v).get<Vector3>(v), (Vector3{0, 1, 0})) << v;
        EXPECT_EQ(views.find(channel_usage::normal).get<Vector3>(v), (Vector3{0, 0, 1})) << v;
    }

    // A clone keeps the instance id and the version; the record names its three sources and the set.
    std::unique_ptr<Clonable> clone(producer.clone());
    EXPECT_EQ(static_cast<BoneBlendingTSGP&>(*clone).instance_id(), producer.instance_id());
    ReferenceMap references;
    // The ids follow the order of registration: geometry 1, topology 2, bones 3, as the record
    // below names them after the producer's name.
    references.register_object(&geometry);
    references.register_object(&topology);
    references.register_object(&bones);
    producer.set_name("skin");
    EXPECT_EQ(testing::saved_record(producer, references), RecordBytes().name("skin").u32(1).u32(2).u32(3).u8(1).get());
}

TEST(SkinningProducers, NormalsAreSmoothedOverRunsOfWholeGroupBytes) {
    // Runs {0, 1}, {2}, {3} and {4, 5}: bit 1 splits them too. A run of the plain producer takes the sum of
    // its face normals; the tangent producer takes u x v of its run, turned per vertex to the side of the
    // vertex's faces: (-s, 0, s) becomes (s, 0, -s) on the second triangle, whose face is (1, 0, -1).
    const testing::TestMesh sheet = testing::folded_sheet();
    const Geometry geometry = skinned_geometry(sheet, 1);
    const Topology topology = testing::topology_of(sheet);
    Object3D still;
    PhysiqueBones bones;
    bones.set_skeleton(nullptr, {&still}, {Matrix4()});
    bones.post_load();
    const float s = std::sqrt(0.5f);
    const Vector3 normals[] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {s, 0, -s}, {s, 0, -s}, {s, 0, -s}};
    // On the second triangle (0, -1, 0) x (s, 0, s) is (-s, 0, s), the opposite of the expected
    // normal. Only the normal is turned, the tangents stay, so the frame there is left-handed. On
    // the first triangle the product is already (0, 0, 1).
    const Vector3 tangents[] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}};
    const Vector3 bitangents[] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {s, 0, s}, {s, 0, s}, {s, 0, s}};

    BoneBlendingGP plain;
    BoneBlendingTSGP tangent_space;
    // Both producers run through their common base on the same input, so a difference in the
    // normals comes from the producer and not from the setup.
    for (SkinningProducer* producer : std::initializer_list<SkinningProducer*>{&plain, &tangent_space}) {
        SCOPED_TRACE(producer == &plain ? "plain" : "tangent space");
        producer->source_geometry = &geometry;
        producer->source_topology = &topology;
        producer->bones = &bones;
        uint32_t count = 0;
        const VertexChannels layout = producer->vertex_layout(count);
        std::vector<uint8_t> out(size_t(count) * vertex_size_of(layout));
        producer->produce(out.data(), 0, count);
        const VertexChannelViews views = interleaved_views(layout, out.data(), count);
        // The square root comes from the table: close, not exact.
        for (uint32_t v = 0; v < 6; ++v) {
            SCOPED_TRACE(v);
            testing::expect_near(views.find(channel_usage::normal).get<Vector3>(v), normals[v], 1e-4f);
            // The plain layout has no tangent channels to look up.
            if (producer == &plain) continue;
            testing::expect_near(views.find(channel_usage::tangent_u).get<Vector3>(v), tangents[v], 1e-4f);
            testing::expect_near(views.find(channel_usage::tangent_v).get<Vector3>(v), bitangents[v], 1e-4f);
        }
    }
}

using SkinnedDatabaseTest = testing::RenderSystemTest;

TEST_F(SkinnedDatabaseTest, AStoredSkinnedMeshLoadsWithItsReferencesAndFirstMatrices) {
    Skeleton skeleton;
    // These four live on the heap so that they can be deleted once saved; what is loaded
    // afterwards then cannot lean on them.
    auto* skin = new SkinBones;
    skeleton.attach(*skin, true);
    const testing::TestMesh quad{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                                 {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
                                 {0, 1, 2, 2, 1, 3},
                                 {0, 0, 0, 0}};
    auto* geometry = new Geometry(skinned_geometry(quad, 3));
    auto* topology = new Topology(testing::topology_of(quad));
    auto* producer = new BoneBlendingTSGP;
    producer->source_geometry = geometry;
    producer->source_topology = topology;
    producer->bones = skin;
    // Post-loads run in stored order: the scene objects have their world matrices before the bones use them.
    const std::vector<PersistentObject*> objects = {
        &skeleton.root, &skeleton.bone[0], &skeleton.bone[1], &skeleton.bone[2], producer, skin, geometry, topology};
    const Bytes stream = testing::save_database(objects);
    delete producer;
    delete skin;
    delete geometry;
    delete topology;

    auto loaded = testing::load_database(stream);
    ASSERT_EQ(loaded.size(), objects.size());
    // Objects come back in stored order, so index 4 is the producer and 5 the skin. A cast to a
    // reference throws if the type is wrong.
    auto& loaded_producer = dynamic_cast<BoneBlendingTSGP&>(*loaded[4]);
    auto& loaded_skin = dynamic_cast<SkinBones&>(*loaded[5]);
    EXPECT_EQ(loaded_producer.bones, &loaded_skin);
    EXPECT_EQ(loaded_producer.source_geometry, loaded[6].get());
    EXPECT_EQ(loaded_skin.bone_count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto& bone = dynamic_cast<Object3D&>(*loaded[1 + i]);
        // No update has run, so these are the first matrices: the skeleton has a root, yet its
        // inverse does not enter.
        expect_matrix(loaded_skin.bone_matrix(i), skeleton.offsets[i] * bone.world, "loaded");
    }
    ProducedMesh* mesh = device.produced_mesh(&loaded_producer, nullptr);
    EXPECT_EQ(mesh->vertex_channels().find(channel_usage::tangent_u).count, 4u);
}

// The root and the bones belong to the host: one it deletes reads as none from then on (standing at the
// origin), however the skeleton came to name it.
TEST_F(SkinnedDatabaseTest, ABoneOrRootTheHostDeletesReadsAsNone) {
    // The ways in which a skeleton comes by its pointers. Each must also learn of a deletion, so
    // each is tried with both kinds of bones and with either a bone or the root deleted: 16 runs.
    enum class Made {
        in_memory,
        bone_by_bone,
        loaded,
        deep_copy
    };
    for (const Made made : {Made::in_memory, Made::bone_by_bone, Made::loaded, Made::deep_copy}) {
        for (const bool skin : {true, false}) {
            for (const bool root_goes : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "made " << int(made) << " skin " << skin << " root " << root_goes);
                const std::vector<Matrix4> offsets{translation(1, 0, 0), rotation_z(0.5f), translation(0, 0, 2)};
                // Root, three bones and the skeleton, all the host's.
                std::vector<std::unique_ptr<PersistentObject>> owned;
                for (int i = 0; i < 4; ++i) owned.push_back(std::make_unique<Object3D>());
                // Captures owned by reference, so after owned is replaced below the same call
                // gives the loaded or copied objects. Index 0 is the root, 1 to 3 are the bones
                // and 4 is the skeleton.
                const auto object = [&owned](size_t i) { return static_cast<Object3D*>(owned[i].get()); };
                move(*object(0), translation(0, 5, 0));
                move(*object(1), rotation_z(0.25f));
                move(*object(2), translation(3, 0, 0));
                move(*object(3), translation(1, 1, 1));
                owned.push_back(skin ? std::unique_ptr<PersistentObject>(std::make_unique<SkinBones>())
                                     : std::make_unique<PhysiqueBones>());
                auto* bones = static_cast<Bones*>(owned[4].get());
                Object3D stand_ins[3];
                if (made == Made::bone_by_bone) {
                    // The slots hold other objects first, so set_bone has to replace a bone rather
                    // than fill an empty slot.
                    bones->set_skeleton(object(0), {&stand_ins[0], &stand_ins[1], &stand_ins[2]}, offsets);
                    for (uint32_t i = 0; i < 3; ++i) bones->set_bone(i, object(1 + i));
                } else {
                    bones->set_skeleton(object(0), {object(1), object(2), object(3)}, offsets);
                }
                bones->palettes = {{1, 0}};
                bones->post_load();
                if (made == Made::loaded) {
                    // Saving and loading finish before the assignment destroys the old objects.
                    // The pointer in bones is stale from here until it is read again from
                    // owned[4].
                    owned = testing::load_database(testing::save_database(
                        {owned[0].get(), owned[1].get(), owned[2].get(), owned[3].get(), owned[4].get()}));
                    ASSERT_EQ(owned.size(), 5u);
                } else if (made == Made::deep_copy) {
                    CloneManager manager;
                    std::vector<CloneManager::Result> results = manager.take(manager.clone({bones}));
                    ASSERT_EQ(results.size(), 5u);
                    auto* copy = dynamic_cast<Bones*>(results[0].object);
                    ASSERT_NE(copy, nullptr);
                    // Put in the order root, bones, skeleton, which the indices into owned expect;
                    // of the results only the first has a place that is relied on.
                    Object3D* const copies[4] = {copy->root(), copy->bone(0), copy->bone(1), copy->bone(2)};
                    std::vector<std::unique_ptr<PersistentObject>> taken;
                    // Each of the five results gets exactly one owner here, which is right only if
                    // the manager has given them up, as the check of owned below confirms.
                    for (Object3D* one : copies) taken.emplace_back(one);
                    taken.emplace_back(copy);
                    for (const CloneManager::Result& result : results) ASSERT_TRUE(result.owned);
                    owned = std::move(taken);
                }
                bones = static_cast<Bones*>(owned[4].get());
                ASSERT_EQ(bones->root(), object(0));
                ASSERT_EQ(bones->bone(1), object(2));
                // Drawn once: every matrix is current.
                bones->update();

                // Index 2 is bone 1, since the root takes index 0. The bones are not told by the
                // test: they must notice the deletion themselves.
                owned[root_goes ? 0 : 2].reset();
                EXPECT_EQ(bones->root(), root_goes ? nullptr : object(0));
                EXPECT_EQ(bones->bone(1), root_goes ? object(2) : nullptr);
                // Moving bone 0 gives both kinds a reason to compute again; a physique keeps its
                // matrices when only its root moves.
                move(*object(1), translation(2, 0, 0));
                bones->update();
                // Stays the identity when the root is gone. With the root at (0, 5, 0) it moves by
                // (0, -5, 0), so matrix 0 has the translation (3, -5, 0), and (3, 0, 0) without
                // the root.
                Matrix4 tail;
                if (!root_goes) {
                    tail = object(0)->world;
                    tail.invert();
                }
                expect_matrix(bones->bone_matrix(0), offsets[0] * object(1)->world * tail, "moved bone");
                if (!root_goes) expect_matrix(bones->bone_matrix(1), offsets[1] * tail, "deleted bone");
                // A deleted bone keeps its slot: the matrices are neither removed nor shifted, so
                // palette entry 0 still means matrix 1.
                EXPECT_EQ(bones->palette(0)[0], &bones->matrices()[1]);
                // A second post_load keeps what is gone forgotten.
                bones->post_load();
                EXPECT_EQ(root_goes ? bones->root() : bones->bone(1), nullptr);
            }
        }
    }
}

}  // namespace
}  // namespace kst
