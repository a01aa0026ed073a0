/*
 * Checks the shadow code from the visibility decision down to the vertices and indices it writes.
 * The first test asks for visibility through a render context it installs itself, and the second
 * follows a use count to the object's end. The last two work on silhouette volumes: one compares
 * the produced data element by element, the other runs a search on a small mesh and then asks
 * again under changed conditions. That last test tells a new search from a reused result by the
 * fixture device's count of produced meshes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mesh_fixtures.h"
#include "render/api/render_context.h"
#include "render/geometry.h"
#include "render/shadow_method.h"
#include "render/silhouette_volume.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene/camera.h"
#include "scene/light.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::MemoryVertices;

// A model stand-in: a scene object with a bounding sphere.
class Ball : public Object3D {
public:
    Ball(const Vector3& position, float radius) {
        volume_.radius = radius;
        volume_.flags = BoundingVolume::sphere_valid;
        move_to(*this, position);
    }
    const BoundingVolume& bounding_volume() const override { return volume_; }

    // Takes any scene object, so the visibility test places its lights with it too. The world
    // transform is updated at once, so a caller never leaves the new local translation without it.
    static void move_to(Object3D& object, const Vector3& position) {
        object.local.set_translation(position);
        object.update_world_transform();
    }

private:
    BoundingVolume volume_;
};

using ShadowVolumeTest = testing::RenderSystemTest;

TEST_F(ShadowVolumeTest, AShadowIsVisibleWhenTheLightReachesAndTheModelOrItsSweepMeetsTheView) {
    // The camera sits at the origin looking down -z; its frustum runs from depth 10 to 1000.
    Camera camera;
    camera.update();
    RenderContext context;
    context.camera = &camera;
    set_render_context(&context);

    struct Case {
        const char* what;
        Vector3 model;
        float radius;
        Vector3 light;
        float light_range;
        bool visible;
    };
    // The rows turn on distances along z. The touching sphere is centred at depth 5 with radius 6,
    // so it reaches depth 11, past the near plane at 10. A model at z = 50 is behind the camera: a
    // light at 60 throws its shadow towards -z, into the view, while one at 40 throws it towards
    // +z, away from it.
    const Case cases[] = {
        {"light out of range", {0, 0, -100}, 1, {0, 0, -200}, 10, false},
        {"model in view", {0, 0, -100}, 1, {0, 0, -90}, 5000, true},
        {"sphere touching the near plane", {0, 0, -5}, 6, {0, 0, 100}, 5000, true},
        {"model behind, light in view", {0, 0, 50}, 1, {0, 0, -100}, 5000, false},
        {"light inside the model's sphere", {0, 0, 50}, 10, {0, 0, 55}, 5000, true},
        {"shadow swept into the view", {0, 0, 50}, 1, {0, 0, 60}, 5000, true},
        {"shadow swept away from the view", {0, 0, 50}, 1, {0, 0, 40}, 5000, false},
        {"shadow swept beside the view", {-2000, 0, 0}, 1, {-2000, 0, 10}, 5000, false},
    };
    for (const Case& c : cases) {
        const Ball model(c.model, c.radius);
        Light light;
        light.set_far_range(c.light_range);
        Ball::move_to(light, c.light);
        EXPECT_EQ(ShadowMethod::is_shadow_visible(model, light), c.visible) << c.what;
    }
    // The context and camera are locals of this test, so the global pointer must be cleared before
    // they go out of scope.
    set_render_context(nullptr);
}

TEST_F(ShadowVolumeTest, TheLastUseDestroysAShadowMethod) {
    struct Method : ShadowMethod {
        explicit Method(bool& gone) : ShadowMethod(nullptr), gone(gone) {}
        // Writes through a reference to the test's own flag, which can still be read once the
        // object is gone.
        ~Method() override { gone = true; }
        bool set_up() override { return true; }
        void update(RenderDevice&) override {}
        bool& gone;
    };
    bool gone = false;
    auto* method = new Method(gone);
    method->add_use();
    method->add_use();
    method->release_use();
    EXPECT_FALSE(gone);
    EXPECT_EQ(method->uses(), 1u);
    // The second release matches the second add_use and deletes the method, so the pointer must
    // not be used after this line.
    method->release_use();
    EXPECT_TRUE(gone);
}

TEST_F(ShadowVolumeTest, EachSilhouetteEdgeGivesASideQuadAndAFanTriangle) {
    const Vector3 a{1, 2, 3};
    const Vector3 b{4, 5, 6};
    const Vector3 c{7, 8, 9};
    MemoryVertices source({{0, 0, 0}, a, b});
    SilhouetteVolumeGeometry geometry;
    geometry.source_geometry = &source;
    geometry.centroid = c;
    // Both entries run between vertices 1 and 2, which are a and b, and differ only in the last
    // value. That value picks the winding: the second edge's expected vertices are the first's
    // with a and b swapped.
    geometry.silhouette.edges = {{0, 1, 1, 2, 0}, {0, 1, 1, 2, 1}};

    uint32_t count = 0;
    EXPECT_EQ(geometry.vertex_layout(count), (VertexChannels{{channel_type::float4, channel_usage::position}}));
    // Two edges of nine vertices each: six for the quad's two triangles and three for the fan
    // triangle that ends at the centroid.
    ASSERT_EQ(count, 18u);
    struct Vertex {
        Vector3 position;
        float w;
        bool operator==(const Vertex&) const = default;
    };
    std::vector<Vertex> vertices(count);
    geometry.produce(reinterpret_cast<uint8_t*>(vertices.data()), 0, count);
    const std::vector<Vertex> lit_second = {{a, 0}, {b, 1}, {b, 0}, {a, 0}, {a, 1}, {b, 1}, {a, 1}, {c, 1}, {b, 1}};
    const std::vector<Vertex> lit_first = {{b, 0}, {a, 1}, {a, 0}, {b, 0}, {b, 1}, {a, 1}, {b, 1}, {c, 1}, {a, 1}};
    EXPECT_EQ(std::vector<Vertex>(vertices.begin(), vertices.begin() + 9), lit_second);
    EXPECT_EQ(std::vector<Vertex>(vertices.begin() + 9, vertices.end()), lit_first);

    // A part of the sequence lands at the start of the destination.
    std::vector<Vertex> part(3);
    // Starts at vertex 8, the last of the first edge, and so runs across into the first two
    // vertices of the second edge.
    geometry.produce(reinterpret_cast<uint8_t*>(part.data()), 8, 3);
    EXPECT_EQ(part, (std::vector<Vertex>{{b, 1}, {b, 0}, {a, 1}}));

    SilhouetteCapIndices caps;
    caps.indices = {0, 2, 1, 2, 1, 0};
    uint32_t kind = 0;
    caps.describe(kind, count);
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(count, 6u);
    std::vector<uint16_t> written(4, 9);
    // Asks for four indices from position 4 of six, so just two are left to write. The nines show
    // that the rest of the destination stays untouched.
    caps.produce(written.data(), 4, 4);
    EXPECT_EQ(written, (std::vector<uint16_t>{1, 0, 9, 9}));
}

TEST_F(ShadowVolumeTest, AVolumeIsSearchedAgainOnlyWhenTheLightMovesOrTheMeshChanges) {
    // A closed tetrahedron whose slanted face alone looks at a light at (5, 5, 5).
    MemoryVertices vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    Topology topology(Topology::triangle_list, 12);
    topology.indices() = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    TopologyIP indices(&topology);
    TriangleNormals normals(&vertices, &indices);
    Edges edges = testing::edges_of(topology.indices());
    SilhouetteFinder finder;
    finder.edges = &edges;
    finder.geometry = &vertices;
    finder.indices = &indices;
    finder.normals = &normals;

    SilhouetteVolumeRecord record;
    record.geometry.source_geometry = &vertices;
    EXPECT_EQ(record.side_batch.mode, 3u);
    EXPECT_TRUE(record.refresh(finder, {5, 5, 5}, false));
    // The lit face has three silhouette edges, each giving three triangles, so the count is in
    // triangles, not in the 27 vertices.
    EXPECT_EQ(record.side_batch.count, 9u);
    // The caps hold the triangles turned away from the light: three faces of three indices.
    EXPECT_EQ(record.caps.indices.size(), 9u);
    const uint32_t geometry_version = record.geometry.version();
    const uint32_t caps_version = record.caps.version();
    const size_t meshes = device.count(Op::produced_mesh);

    // The result is true though nothing is searched: it tells whether the volume has sides, not
    // whether it was rebuilt.
    EXPECT_TRUE(record.refresh(finder, {5, 5, 5}, false));
    EXPECT_EQ(device.count(Op::produced_mesh), meshes) << "no second search for a still light";
    EXPECT_EQ(record.geometry.version(), geometry_version);

    // The light has not moved, so the last argument alone forces this search, and each version
    // goes up by exactly one.
    EXPECT_TRUE(record.refresh(finder, {5, 5, 5}, true));
    EXPECT_GT(device.count(Op::produced_mesh), meshes);
    EXPECT_EQ(record.geometry.version(), geometry_version + 1);
    EXPECT_EQ(record.caps.version(), caps_version + 1);

    // Lit from inside, every triangle is a cap and there is no side.
    EXPECT_FALSE(record.refresh(finder, {0.1f, 0.1f, 0.1f}, false));
    EXPECT_EQ(record.side_batch.count, 0u);
    EXPECT_EQ(record.caps.indices.size(), 12u);

    // A light position that is not a number is never the same.
    const Vector3 lost{std::nanf(""), 0, 0};
    record.refresh(finder, lost, false);
    // Counted after the first call with this position, since that call would search anyway because
    // the light moved. NaN compares unequal even to itself, so the second call must search again.
    const size_t searched = device.count(Op::produced_mesh);
    record.refresh(finder, lost, false);
    EXPECT_GT(device.count(Op::produced_mesh), searched);
}

}  // namespace
}  // namespace kst
