/*
 * Checks the sources that shader parameters are read from. The plain source answers null for each
 * group, the rasterizer one starts from stated values that its fields override, and the camera one
 * fetches its matrices through the global render context. That context is a pointer to a local
 * here, so each test that sets it clears it again.
 */
#include <gtest/gtest.h>

#include "core/matrix.h"
#include "render/api/render_context.h"
#include "render/shader_parameters.h"
#include "scene/camera.h"

namespace kst {
namespace {

TEST(ShaderParameterSource, ThePlainSourceLacksEveryGroup) {
    ShaderParameterSource source;
    EXPECT_EQ(source.scale, 1.0f);
    EXPECT_EQ(source.rasterizer(), nullptr);
    EXPECT_EQ(source.transform(), nullptr);
    EXPECT_EQ(source.light(), nullptr);
    EXPECT_EQ(source.reserved_query_a(), nullptr);
    EXPECT_EQ(source.exponential_fog(), nullptr);
    EXPECT_EQ(source.matrix_blending(), nullptr);
    EXPECT_EQ(source.reserved_query_b(), nullptr);
    EXPECT_EQ(source.reserved_query_c(), nullptr);
    for (uint32_t slot : {0u, 13u, 1000u}) EXPECT_EQ(source.texture(slot), nullptr);
    EXPECT_EQ(source.custom(), nullptr);
    EXPECT_EQ(source.bounding_volume(), nullptr);
}

TEST(RasterizerSPConfigurable, StartsWithTheStatedValuesAndSharesOneEmptyRecordList) {
    RasterizerSPConfigurable a;
    const RasterizerSP& sp = a;
    EXPECT_EQ(sp.word0(), 0u);
    EXPECT_EQ(sp.word1(), 2u);
    EXPECT_EQ(sp.word2(), 2u);
    EXPECT_EQ(sp.word3(), 4u);
    EXPECT_EQ(sp.word4(), 5u);
    // The argument has no influence on the default, even at the top of the 32-bit range.
    for (uint32_t argument : {0u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(sp.word5(argument), 0u);
    EXPECT_EQ(sp.flag6(), 0);
    EXPECT_EQ(sp.flag7(), 0);
    EXPECT_EQ(sp.scalar8(), 1.0f);
    EXPECT_EQ(sp.word9(), 0u);
    EXPECT_EQ(sp.template_name(), script::idstring("GOURAUD"));
    ASSERT_NE(sp.records(), nullptr);
    EXPECT_TRUE(sp.records()->empty());

    RasterizerSPConfigurable b;
    b.word2_value = 0;
    b.flag7_value = 15;
    RasterizerSPConfigurable copy(b);
    EXPECT_EQ(copy.word2(), 0u);
    EXPECT_EQ(copy.flag7(), 15);
    // A copy takes the changed fields, yet both objects point to the same empty record list rather
    // than having one each.
    EXPECT_EQ(copy.records(), a.records());
}

TEST(TransformSPCamera, WorldIsTheIdentityAndViewAndProjectionFollowTheContextCamera) {
    Camera camera;
    camera.update();
    RenderContext context;
    context.camera = &camera;
    set_render_context(&context);

    TransformSPCamera transforms;
    EXPECT_EQ(transforms.world_matrix(), &Matrix4::identity());
    // Points into the camera itself, so the update below changes what it shows without another
    // call.
    const Matrix4* view = transforms.view_matrix();
    EXPECT_EQ(view, &camera.view_matrix());
    EXPECT_EQ(transforms.projection_matrix(), &camera.projection_matrix());

    camera.set_local_pos({0.0f, 0.0f, 25.0f});
    camera.update();
    // The camera sits at z 25 looking down -z, so the world origin lies 25 ahead of it.
    EXPECT_FLOAT_EQ(view->m[14], 25.0f);
    set_render_context(nullptr);
}

TEST(TransformSPCameraDeathTest, StopsWithoutAContextOrCamera) {
    TransformSPCamera transforms;
    // Nothing may be left over from another test here: the stop depends on the context being null.
    EXPECT_DEATH(transforms.view_matrix(), "No render context is set");
    RenderContext context;
    // A context without a camera is a case of its own, with its own message.
    set_render_context(&context);
    EXPECT_DEATH(transforms.projection_matrix(), "Drawing needs the render context's camera");
    set_render_context(nullptr);
}

}  // namespace
}  // namespace kst
