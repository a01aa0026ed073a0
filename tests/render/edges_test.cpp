/*
 * Checks the steps behind a shadow silhouette on small closed meshes: face normals computed from
 * produced vertices and indices, edge records that pair the two triangles of an edge, and the
 * search for edges between lit and unlit faces. Vertices come from an in-memory producer, and the
 * edge tables from a helper that pairs triangles by shared vertex index, so a mesh with repeated
 * positions has to be welded first. The recording device counts the meshes it pulls, which tells a
 * fresh computation of normals from a reused one.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "mesh_fixtures.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/producers.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene_records.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::Bytes;
using testing::RecordBytes;

// Positions of a mesh, produced from memory; the version can be raised to mark new output.
class MeshVertices : public GeometryProducer {
public:
    // Mode 0 stands for output that stays the same; the clone check below passes 2 for output that
    // changes.
    explicit MeshVertices(std::vector<Vector3> positions, uint32_t mode = 0)
        : positions_(std::move(positions)), mode_(mode) {}
    uint32_t production_mode() const override { return mode_; }
    VertexChannels vertex_layout(uint32_t& vertex_count) const override {
        vertex_count = uint32_t(positions_.size());
        return {{3, channel_usage::position}};
    }
    // The first vertex asked for is ignored and the copy starts at position 0, so this suits pulls
    // from the beginning with a count no greater than the positions held.
    void produce(uint8_t* destination, uint32_t, uint32_t count) override {
        std::memcpy(destination, positions_.data(), size_t(count) * sizeof(Vector3));
    }

private:
    std::vector<Vector3> positions_;
    uint32_t mode_;
};

// The edges of a closed triangle mesh whose corners share vertices: each edge with the two triangles that
// have it.
Edges edges_of(const std::vector<uint16_t>& indices) {
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint32_t>> owners;
    for (uint32_t t = 0; t < indices.size() / 3; ++t) {
        for (int k = 0; k < 3; ++k) {
            const uint16_t a = indices[3 * t + k];
            const uint16_t b = indices[3 * t + (k + 1) % 3];
            // Neighbouring triangles walk a shared edge in opposite directions, so the key puts
            // the lower vertex first. In the tetrahedron below, triangle 0 gives 2 to 1 and
            // triangle 3 gives 1 to 2, and both land under (1, 2).
            owners[{std::min(a, b), std::max(a, b)}].push_back(t);
        }
    }
    Edges edges;
    for (const auto& [vertices, triangles] : owners) {
        EXPECT_EQ(triangles.size(), 2u) << "an open edge";
        // Triangles were visited in rising order, so triangle0 is the lower number. The lit flag
        // starts at 0.
        edges.edges.push_back({triangles[0], triangles[1], vertices.first, vertices.second, 0});
    }
    return edges;
}

using EdgesTest = testing::RenderSystemTest;

TEST_F(EdgesTest, TriangleNormalsAreComputedOnceAndAgainWhenTheProducersChange) {
    MeshVertices vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // Seven indices make two whole triangles; the last index is left over and must not yield a
    // third normal.
    Topology topology(3, 7);
    topology.indices() = {0, 1, 2, 0, 3, 1, 2};
    TopologyIP indices(&topology);
    TriangleNormals normals(&vertices, &indices);
    ASSERT_EQ(normals.normals().size(), 2u);
    EXPECT_EQ(normals.normals()[0], (Vector3{0, 0, 1}));
    EXPECT_EQ(normals.normals()[1], (Vector3{0, 1, 0}));
    // Three calls to normals() so far have cost a single pull.
    EXPECT_EQ(device.count(Op::produced_mesh), 1u);
    normals.release_normals();
    normals.normals();
    EXPECT_EQ(device.count(Op::produced_mesh), 2u);
    // Nothing is released here: the raised version alone must make the held normals stale.
    vertices.increment_version();
    normals.normals();
    EXPECT_EQ(device.count(Op::produced_mesh), 3u);

    // Static producers: a deep copy shares the normals; changing ones: it gets its own.
    EXPECT_EQ(normals.clone(), nullptr);
    MeshVertices moving({{0, 0, 0}}, 2);
    TriangleNormals follows(&moving, &indices);
    std::unique_ptr<Clonable> copy(follows.clone());
    ASSERT_NE(copy, nullptr);
    // The copy has normals of its own but still points at the original producer.
    EXPECT_EQ(static_cast<TriangleNormals&>(*copy).geometry_producer, &moving);

    // Registration order gives the vertices reference 1 and the indices reference 2, and the
    // record is just those two numbers.
    ReferenceMap references;
    references.register_object(&vertices);
    references.register_object(&indices);
    EXPECT_EQ(testing::saved_record(normals, references), RecordBytes().u32(1).u32(2).get());
}

TEST_F(EdgesTest, RecordsAreTwelveBytesAnEdgeAndLoadSorted) {
    Edges table;
    table.set_name("e");
    // Deliberately out of order. The last two records differ only in vertex1, which tests the
    // final tie-break, and the first has its lit flag set.
    table.edges = {{5, 1, 3, 9, 1}, {2, 7, 4, 4, 0}, {2, 7, 4, 3, 0}};
    const Bytes record = testing::saved_record(table);
    // Each edge takes two 4-byte triangles and two 2-byte vertices, low byte first: 4 + 4 + 2 + 2
    // = 12. The lit flag is not written, and the edges keep the table's order.
    EXPECT_EQ(record, RecordBytes()
                          .name("e")
                          .u32(3)
                          .u32(5)
                          .u32(1)
                          .bytes({3, 0, 9, 0})
                          .u32(2)
                          .u32(7)
                          .bytes({4, 0, 4, 0})
                          .u32(2)
                          .u32(7)
                          .bytes({4, 0, 3, 0})
                          .get());
    Edges loaded;
    testing::load_record(loaded, record);
    // The sorting shows after this call: (2, 7, 4, 3), (2, 7, 4, 4), (5, 1, 3, 9). The edge that
    // was saved with its lit flag set comes back with 0.
    loaded.post_load();
    ASSERT_EQ(loaded.edges.size(), 3u);
    EXPECT_EQ(loaded.edges[0].vertex1, 3);
    EXPECT_EQ(loaded.edges[1].vertex1, 4);
    EXPECT_EQ(loaded.edges[2].triangle0, 5u);
    EXPECT_EQ(loaded.edges[2].first_lit, 0u);

    Edges empty;
    EXPECT_EQ(testing::saved_record(empty), RecordBytes().u8(0).u32(0).get());
    // The count claims 0x20000000 edges, which at 12 bytes each is 0x180000000 bytes, more than 32
    // bits can hold, with no edge data behind it.
    Archive hostile = testing::archive_over(RecordBytes().name("e").u32(0x20000000), "hostile.db");
    ReferenceMap references;
    EXPECT_THROW(loaded.load(hostile, references), std::range_error);
}

TEST_F(EdgesTest, TheSilhouetteOfAClosedMeshJoinsLitAndUnlitTriangles) {
    // A tetrahedron whose corners share vertices: every edge has two triangles.
    const std::vector<Vector3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Topology topology(3, 12);
    topology.indices() = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    MeshVertices vertices(corners);
    TopologyIP indices(&topology);
    TriangleNormals normals(&vertices, &indices);
    Edges edges = edges_of(topology.indices());
    ASSERT_EQ(edges.edges.size(), 6u);

    SilhouetteFinder finder;
    finder.edges = &edges;
    finder.geometry = &vertices;
    finder.indices = &indices;
    finder.normals = &normals;
    Edges silhouette;
    Vector3 centroid{-1, -1, -1};
    std::vector<uint16_t> caps;
    // The light lies beyond the plane x + y + z = 1, so triangle 3 is lit and the three faces on
    // the axes are not. Their nine indices become the caps.
    finder.find_silhouette(silhouette, &centroid, caps, {5, 5, 5});
    // Only the slanted face looks at the light: three edges part it from the three turned away.
    EXPECT_EQ(caps.size(), 9u);
    ASSERT_EQ(silhouette.edges.size(), 3u);
    for (const Edges::Edge& edge : silhouette.edges) {
        const bool first_faces = edge.triangle0 == 3;
        EXPECT_TRUE(edge.triangle0 == 3 || edge.triangle1 == 3);
        // The flag records which side is lit: 1 when triangle0 is the lit face, 0 when it is
        // triangle1.
        EXPECT_EQ(edge.first_lit, first_faces ? 1u : 0u);
    }
    // All three silhouette edges lie in the plane x + y + z = 1, so their centroid must too. It
    // started at -1 in each coordinate to show that it was written.
    EXPECT_NEAR(centroid.x + centroid.y + centroid.z, 1.0f, 1e-6f);

    // Lit from inside, every triangle is turned away: all are caps and nothing is a silhouette.
    const Vector3 kept = centroid;
    // The output edges of the previous search must be cleared, while the centroid keeps its value
    // because there are no edges to average.
    finder.find_silhouette(silhouette, &centroid, caps, {0.1f, 0.1f, 0.1f});
    EXPECT_EQ(caps.size(), 12u);
    EXPECT_TRUE(silhouette.edges.empty());
    EXPECT_EQ(centroid, kept);

    // A light in the plane of the bottom face leaves that face lit.
    finder.find_silhouette(silhouette, nullptr, caps, {2, 2, 0});
    EXPECT_EQ(caps, (std::vector<uint16_t>{0, 1, 3, 0, 3, 2}));
}

TEST_F(EdgesTest, EveryEdgeOfAClosedSphereIsPaired) {
    // The sphere's seam and poles repeat positions: weld them so that the mesh is closed.
    const testing::TestMesh sphere = testing::sphere_mesh(6, 8);
    std::vector<uint16_t> welded;
    std::vector<Vector3> unique;
    std::vector<uint16_t> map;
    for (const Vector3& p : sphere.positions) {
        // Starts one past the last unique vertex, which doubles as the mark for "no match".
        uint16_t found = uint16_t(unique.size());
        for (uint16_t i = 0; i < unique.size(); ++i) {
            // The distance is squared, so points closer than 1e-4 count as one.
            if ((unique[i] - p).length_squared() < 1e-8f) found = i;
        }
        if (found == unique.size()) unique.push_back(p);
        map.push_back(found);
    }
    for (size_t t = 0; t + 3 <= sphere.indices.size(); t += 3) {
        const uint16_t a = map[sphere.indices[t]];
        const uint16_t b = map[sphere.indices[t + 1]];
        const uint16_t c = map[sphere.indices[t + 2]];
        if (a == b || b == c || a == c) continue;  // the collapsed triangles at the poles
        welded.insert(welded.end(), {a, b, c});
    }
    const Edges edges = edges_of(welded);
    // Each triangle brings three edges and each edge serves two triangles, so there are half as
    // many edges as indices.
    EXPECT_EQ(edges.edges.size(), welded.size() / 2);
}

}  // namespace
}  // namespace kst
