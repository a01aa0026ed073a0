/*
 * Checks a textured square that turns to the camera: what it submits, when it is culled, and how
 * it is saved and copied. Halos share one geometry producer with four corners, so position and
 * size reach the draw through the world matrix in the halo's parameters. Most tests place a halo,
 * render it to a recording device and read back the submissions. A halo has to be updated after it
 * is moved and before it is rendered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "render/api/render_context.h"
#include "render/halo.h"
#include "render/texture.h"
#include "render_fixture.h"
#include "scene/camera.h"
#include "scene_records.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::RecordBytes;

// The camera context supplies the render system, the camera and the device that the halos use.
class HaloTest : public testing::CameraContextTest {
protected:
    static void place(Halo& halo, const Vector3& position, float size) {
        halo.size = size;
        halo.set_local_pos(position);
        // The update has to follow the new position, as it brings the object's world placement up
        // to date for the render.
        halo.update();
    }
};

TEST_F(HaloTest, ABatchOfTheSharedSquareWithTheHaloTemplateAndParameters) {
    Halo halo;
    const RenderBatch& batch = halo.batch();
    EXPECT_EQ(batch.kind, 3u);
    EXPECT_EQ(batch.mode, 4u);
    EXPECT_EQ(batch.count, 2u);
    EXPECT_EQ(batch.first, 0u);
    EXPECT_EQ(batch.template_entry, system->registry().find_template("Halo"));
    // The producers are compared by address: the batch must point to the one shared square and not
    // to a square of its own.
    EXPECT_EQ(std::vector<GeometryProducer*>(batch.producers.begin(), batch.producers.end()),
              std::vector<GeometryProducer*>{&Halo::square()});

    SimpleTexture texture(nullptr);
    halo.texture = &texture;
    Halo::ShaderParameters& sp = halo.parameters();
    // The texture was assigned after the parameters could already exist, so they must read it from
    // the halo when asked. Only slot 0 answers with it.
    EXPECT_EQ(sp.texture(0), &texture);
    EXPECT_EQ(sp.texture(1), nullptr);
    EXPECT_EQ(sp.light(), nullptr);
    EXPECT_EQ(sp.custom(), nullptr);
    const RasterizerSP& r = *sp.rasterizer();
    EXPECT_EQ((std::vector<uint32_t>{r.word0(), r.word1(), r.word2(), r.word3(), r.word4(), r.word5(9)}),
              (std::vector<uint32_t>{0, 2, 1, 1, 1, 0}));
    EXPECT_EQ(r.template_name(), script::idstring("GOURAUD"));
    // The address is compared, so the parameters must lead to the camera's own matrix and not to a
    // copy of it.
    EXPECT_EQ(sp.transform()->view_matrix(), &camera.view_matrix());

    uint32_t vertex_count = 0;
    EXPECT_EQ(Halo::square().vertex_layout(vertex_count),
              (VertexChannels{{channel_type::float3, channel_usage::position},
                              {channel_type::float2, channel_usage::texture_coordinates}}));
    EXPECT_EQ(vertex_count, 4u);
    EXPECT_TRUE(Halo::square().is_a(0x5b504537));
    EXPECT_EQ(Halo::square().type_id(), 0x145350d0u);
    float corners[2][5];
    // Asks for two corners from corner 2 on. Each is five floats, a position and then texture
    // coordinates, so these are the upper left and upper right corners.
    Halo::square().produce(reinterpret_cast<uint8_t*>(corners), 2, 2);
    const float expected[2][5] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}};
    EXPECT_EQ(std::memcmp(corners, expected, sizeof corners), 0);
}

TEST(HaloSquare, WritesOnlyThePartOfARangeWithinItsFourCorners) {
    const struct {
        uint32_t first;
        uint32_t count;
        uint32_t written;
    } cases[] = {{2, 5, 2}, {3, 1, 1}, {4, 1, 0}, {0xFFFFFFFFu, 2, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        // Room for what was asked; what lies beyond the corners keeps the marker.
        std::vector<float> out(size_t{c.count} * 5, -7.0f);
        Halo::square().produce(reinterpret_cast<uint8_t*>(out.data()), c.first, c.count);
        for (size_t i = 0; i < out.size(); ++i) {
            if (i < size_t{c.written} * 5) {
                EXPECT_NE(out[i], -7.0f) << c.first << " " << i;
            } else {
                EXPECT_EQ(out[i], -7.0f) << c.first << " " << i;
            }
        }
    }
}

TEST_F(HaloTest, FacesTheCameraAndSortsByViewDepth) {
    Halo near_halo, far_halo, sizeless;
    place(near_halo, {0, 0, -100}, 5);
    place(far_halo, {0, 0, -200}, 5);
    place(sizeless, {0, 0, -100}, 0);
    // The far halo is rendered first, so the keys 200 and then 100 show that each is its own depth
    // along the view. The halo of size 0 must submit nothing, which leaves two submissions.
    far_halo.render(device);
    near_halo.render(device);
    sizeless.render(device);
    const auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_FLOAT_EQ(submitted[0].sort_key, 200.0f);
    EXPECT_FLOAT_EQ(submitted[1].sort_key, 100.0f);

    // The camera sits unturned at the origin, so the square lies in its axes scaled by the size.
    const Matrix4& billboard = *near_halo.parameters().world_matrix();
    // The size stands on the diagonal and the position in the last four numbers.
    const float expected[16] = {5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, 0, 0, -100, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(billboard.m[i], expected[i], 1e-5f) << i;
}

TEST_F(HaloTest, IsCulledOnlyWhenItsSphereLiesWhollyBehindAPlane) {
    const Vector3 behind{0, 0, 50};
    // Finds the most negative signed distance to a plane, which is how far the centre lies behind
    // the plane it is furthest behind. A sphere of exactly that radius touches the plane and must
    // be drawn, while 0.99 of it falls short and is culled.
    float nearest = 1e30f;
    for (const Frustum::Plane& plane : camera.frustum().planes) {
        nearest = std::min(nearest, dot(behind - plane.point, plane.normal));
    }
    ASSERT_LT(nearest, 0.0f);
    Halo touching, short_of_it;
    place(touching, behind, -nearest);
    place(short_of_it, behind, -nearest * 0.99f);
    // A position that compares unordered culls nothing.
    Halo unordered;
    // Comparisons with NaN are false, so the culling test must be one that has to come out true to
    // reject a halo.
    place(unordered, {std::nanf(""), 0, 0}, 1);
    touching.render(device);
    short_of_it.render(device);
    unordered.render(device);
    EXPECT_EQ(device.objects(Op::submit), (std::vector<const void*>{&touching.batch(), &unordered.batch()}));
}

TEST_F(HaloTest, ANewDocumentIsLookedUpAtTheNextRender) {
    Halo halo;
    place(halo, {0, 0, -100}, 1);
    // Loading a document that defines the same template again may leave the batch with an outdated
    // entry, so the render has to fetch the current one before it submits.
    system->registry().load_xml(
        testing::document("", testing::template_definition("Halo", testing::reference("Gouraud"))), "halo.xml", false);
    halo.render(device);
    ASSERT_EQ(device.submissions().size(), 1u);
    EXPECT_EQ(device.submissions()[0].template_entry, system->registry().find_template("Halo"));
}

TEST_F(HaloTest, TheRecordHoldsTheSceneObjectTextureSpareAndSize) {
    Halo halo;
    halo.spare = 0.5f;
    halo.size = 7.0f;
    Object3D plain;
    // The halo's own fields follow a plain scene object's record: the texture's id, 0 for none,
    // then the spare value and the size.
    const testing::Bytes expected = RecordBytes().bytes(testing::saved_record(plain)).u32(0).f32(0.5f).f32(7.0f);
    EXPECT_EQ(testing::saved_record(halo), expected);

    Halo loaded;
    SimpleTexture stranger(nullptr);
    loaded.texture = &stranger;
    testing::load_record(loaded, expected);
    // The stored id of 0 must clear the texture that was set before the load, not leave it
    // standing.
    EXPECT_EQ(loaded.texture, nullptr);
    EXPECT_EQ(loaded.size, 7.0f);
    EXPECT_EQ(loaded.spare, 0.5f);

    // Through an object database, the texture comes back as the loaded one.
    SimpleTexture texture(nullptr);
    halo.texture = &texture;
    auto objects = testing::load_database(testing::save_database({&texture, &halo}));
    ASSERT_EQ(objects.size(), 2u);
    auto* halo_copy = dynamic_cast<Halo*>(objects[1].get());
    ASSERT_NE(halo_copy, nullptr);
    // The cast brings the loaded texture to the type the halo holds, so the two addresses can be
    // compared.
    EXPECT_EQ(halo_copy->texture, dynamic_cast<Texture*>(objects[0].get()));
    EXPECT_EQ(halo_copy->size, 7.0f);
}

// A deep copy of a hierarchy holding a halo copies the halo as a halo, sharing its texture.
TEST_F(HaloTest, DeepCopiesOfAHierarchyCopyItsHalos) {
    SimpleTexture texture(nullptr);
    Object3D root;
    Halo halo;
    halo.texture = &texture;
    halo.spare = 0.25f;
    halo.rasterizer_word3 = 5;
    place(halo, {0, 0, -100}, 3);
    halo.set_parent(&root);
    const testing::DeepCopy copies = testing::deep_copy(root);
    // Only the root and the halo are new objects. The texture is not among them, because the copy
    // refers to the same one.
    ASSERT_EQ(copies.owned.size(), 2u);
    auto& root_copy = dynamic_cast<Object3D&>(*copies.results[0].object);
    ASSERT_EQ(root_copy.child_count(), 1u);
    auto* copy = dynamic_cast<Halo*>(root_copy.first_child());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &halo);
    EXPECT_EQ(copy->texture, &texture);
    EXPECT_EQ(copy->size, 3.0f);
    EXPECT_EQ(copy->spare, 0.25f);
    EXPECT_EQ(copy->parameters().word3(), 5u);
    EXPECT_EQ(copy->parameters().texture(0), &texture);
    copy->update();
    copy->render(device);
    ASSERT_EQ(device.submissions().size(), 1u);
    // The copy must submit its own batch. If it still pointed to the original's, the copy would
    // depend on an object that may be deleted first.
    EXPECT_EQ(device.objects(Op::submit), std::vector<const void*>{&copy->batch()});
}

// Constructing a halo without a render system ends the process with a message that names what is
// needed.
TEST(HaloDeathTest, NeedsTheRenderSystem) { EXPECT_DEATH(Halo(), "RenderSystem"); }

}  // namespace
}  // namespace kst
