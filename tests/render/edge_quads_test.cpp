#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "mesh_fixtures.h"
#include "render/edge_quads.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::MemoryVertices;

constexpr uint16_t missing = missing_output_vertex;

// A rigid source mesh with its edge-quad producers wired as the shader-extruded method wires them.
struct EdgeQuadMesh {
    MemoryVertices vertices;
    Topology topology;
    TopologyIP indices{&topology};
    TriangleNormals normals{&vertices, &indices};
    Edges edges;
    // The tables the producers share, as the method makes them.
    std::shared_ptr<EdgeQuadTables> tables = std::make_shared<EdgeQuadTables>();
    VertexLookup& lookup = tables->lookup;
    std::vector<uint32_t>& group_edge_ends = tables->group_edge_ends;
    EdgeGP* gp = new EdgeGP;
    EdgeIP* ip = new EdgeIP;

    EdgeQuadMesh(const std::vector<Vector3>& positions, const std::vector<uint16_t>& triangles)
        : vertices(positions), topology(Topology::triangle_list, uint32_t(triangles.size())) {
        topology.indices() = triangles;
        gp->source = {&normals, &vertices, &indices, tables};
        ip->source = gp->source;
        ip->edges = &edges;
        gp->add_reference();
        ip->add_reference();
    }
    ~EdgeQuadMesh() {
        gp->release();
        ip->release();
    }
    void set_edges(std::vector<Edges::Edge> records, bool skip_flat) {
        edges.edges = std::move(records);
        group_edge_ends = {uint32_t(edges.edges.size())};
        ip->skip_flat_edges = skip_flat;
        ip->index_count = 1000;
    }
};

// Two triangles sharing the edge (1, 0, 0)-(0, 1, 0); the second names its corners by vertices of its own,
// so the edge is matched by position. `height` lifts the far corner of the second out of the plane.
std::vector<Vector3> two_triangles(float height) {
    return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, height}, {0, 1, 0}, {5, 5, 5}, {5, 5, 5}, {6, 5, 5}};
}
// Triangle 2 is degenerate and named by no edge.
const std::vector<uint16_t> two_triangle_indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const Edges::Edge shared_edge{0, 1, 1, 2, 0};

using EdgeQuadsTest = testing::RenderSystemTest;

TEST_F(EdgeQuadsTest, VerticesCarryPositionAndUnitFaceNormalPerCorner) {
    EdgeQuadMesh mesh(two_triangles(1), two_triangle_indices);
    mesh.set_edges({shared_edge}, true);
    uint32_t count = 0;
    const VertexChannels layout = mesh.gp->vertex_layout(count);
    EXPECT_EQ(layout, (VertexChannels{{channel_type::float3, channel_usage::position},
                                      {channel_type::bytes12, channel_usage::normal}}));
    EXPECT_EQ(vertex_size_of(layout), 24u);
    EXPECT_EQ(count, 9u);

    std::vector<uint8_t> bytes(24 * 9);
    mesh.gp->produce(bytes.data(), 0, 9);
    const VertexChannelViews views = interleaved_views(layout, bytes.data(), 9);
    const VertexChannelView positions = views.find(channel_usage::position);
    const VertexChannelView normals = views.find(channel_usage::normal);
    for (uint32_t v = 0; v < 9; ++v) {
        EXPECT_EQ(positions.get<Vector3>(v), two_triangles(1)[two_triangle_indices[v]]) << v;
    }
    EXPECT_EQ(normals.get<Vector3>(0), (Vector3{0, 0, 1}));
    EXPECT_NEAR(normals.get<Vector3>(4).length(), 1.0f, 1e-6f);
    EXPECT_EQ(normals.get<Vector3>(7), (Vector3{}));  // the degenerate triangle
    EXPECT_EQ(lookup_output_vertex(mesh.lookup, 0, 1, 4), 4);
    EXPECT_EQ(lookup_output_vertex(mesh.lookup, 0, 1, 1), missing);
    EXPECT_EQ(lookup_output_vertex(mesh.lookup, 1, 1, 4), missing);

    // A part of the sequence lands at the start of the destination; the lookup is filled whole.
    mesh.lookup.clear();
    std::vector<uint8_t> part(24 * 2);
    mesh.gp->produce(part.data(), 4, 2);
    EXPECT_EQ(std::memcmp(part.data(), bytes.data() + 24 * 4, part.size()), 0);
    EXPECT_EQ(lookup_output_vertex(mesh.lookup, 0, 2, 8), 8);
}

TEST_F(EdgeQuadsTest, IndicesListEachNamedTriangleOnceThenAQuadPerEdgeWhoseTrianglesDiffer) {
    struct Case {
        const char* what;
        float height;
        bool skip_flat;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"folded", 1, true, {0, 1, 2, 3, 4, 5, 1, 3, 2, 2, 3, 5}},
        {"coplanar", 0, true, {0, 1, 2, 3, 4, 5}},
        {"coplanar, every edge a quad", 0, false, {0, 1, 2, 3, 4, 5, 1, 3, 2, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        EdgeQuadMesh mesh(two_triangles(c.height), two_triangle_indices);
        mesh.set_edges({shared_edge}, c.skip_flat);
        mesh.ip->index_count = uint32_t(c.expected.size());
        // The device pulls the vertices first, as it must: they fill the lookup that the indices read.
        ProducedMesh& produced = *device.produced_mesh(mesh.gp, mesh.ip);
        const IndexList& list = *produced.indices();
        EXPECT_EQ(std::vector<uint16_t>(list.indices, list.indices + list.count), c.expected) << c.what;
    }
}

TEST_F(EdgeQuadsTest, EdgeRecordsTakeTheGroupOfTheirPosition) {
    // A strip of six triangles; group g's lookup answers 100 g + the source vertex.
    std::vector<Vector3> positions;
    for (int i = 0; i < 4; ++i) positions.insert(positions.end(), {{float(i), 0, 0}, {float(i), 1, float(i % 2)}});
    std::vector<uint16_t> triangles;
    for (uint16_t i = 0; i < 3; ++i) {
        const uint16_t a = 2 * i;
        triangles.insert(triangles.end(),
                         {a, uint16_t(a + 1), uint16_t(a + 2), uint16_t(a + 1), uint16_t(a + 3), uint16_t(a + 2)});
    }
    EdgeQuadMesh mesh(positions, triangles);
    std::vector<Edges::Edge> records;
    for (uint32_t t = 0; t + 1 < 6; ++t) {
        const uint16_t a = uint16_t(t + 1);
        records.push_back({t, t + 1, a, uint16_t(a + 1), 0});
    }
    mesh.set_edges(records, false);
    mesh.group_edge_ends = {2, 5};
    for (uint32_t g = 0; g < 2; ++g) {
        for (uint32_t t = 0; t < 6; ++t) {
            for (uint32_t c = 0; c < 3; ++c) mesh.lookup[g][t][triangles[3 * t + c]] = 100 * g + triangles[3 * t + c];
        }
    }
    const std::vector<uint16_t> out = mesh.ip->indices();
    // Records 0 and 1: triangles 0 to 2 and two quads in group 0; records 2 to 4: three triangles, three quads.
    ASSERT_EQ(out.size(), 9u + 12u + 9u + 18u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NE(out[i], missing) << i;
        EXPECT_EQ(out[i] >= 100, i >= 21) << i;
    }

    // A record naming a triangle beyond the mesh writes nothing.
    mesh.edges.edges.push_back({4, 99, 1, 2, 0});
    EXPECT_EQ(mesh.ip->indices().size(), out.size());
}

TEST_F(EdgeQuadsTest, IndicesPulledBeforeTheVerticesFindNoOutputVertex) {
    EdgeQuadMesh mesh(two_triangles(1), two_triangle_indices);
    mesh.set_edges({shared_edge}, true);
    for (const uint16_t index : mesh.ip->indices()) EXPECT_EQ(index, missing);

    // An edge end that triangle1 does not have gives a missing quad corner, never a wrong vertex.
    std::vector<uint8_t> bytes(24 * 9);
    mesh.gp->produce(bytes.data(), 0, 9);
    mesh.edges.edges = {{0, 1, 0, 1, 0}};
    const std::vector<uint16_t> out = mesh.ip->indices();
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 0, missing, 1, 1, missing, 3}));

    // The declared count bounds what is written.
    std::vector<uint16_t> few(4, 7);
    mesh.ip->produce(few.data(), 10, 4);
    EXPECT_EQ(few, (std::vector<uint16_t>{missing, 3, missing, missing}));
}

TEST_F(EdgeQuadsTest, ReleasingTheSourcesEmptiesLookupEdgesAndNormals) {
    EdgeQuadMesh mesh(two_triangles(1), two_triangle_indices);
    mesh.set_edges({shared_edge}, true);
    mesh.ip->index_count = 12;
    device.produced_mesh(mesh.gp, mesh.ip);
    const size_t meshes = device.count(Op::produced_mesh);
    mesh.gp->release_source();
    mesh.ip->release_source();
    EXPECT_TRUE(mesh.lookup.empty());
    EXPECT_TRUE(mesh.edges.edges.empty());
    mesh.normals.normals();
    EXPECT_EQ(device.count(Op::produced_mesh), meshes + 1) << "the normals are computed again";
}

TEST_F(EdgeQuadsTest, TheLastReleaseDestroysASharedProducer) {
    auto* producer = new EdgeGP;
    producer->add_reference();
    producer->add_reference();
    producer->release();
    EXPECT_EQ(producer->reference_count(), 1u);
    EXPECT_EQ(device.count(Op::geometry_producer_destroyed), 0u);
    producer->release();
    EXPECT_EQ(device.objects(Op::geometry_producer_destroyed), (std::vector<const void*>{producer}));
}

}  // namespace
}  // namespace kst
