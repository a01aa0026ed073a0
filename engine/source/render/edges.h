#pragma once

#include <cstdint>
#include <vector>

#include "core/identified_object.h"
#include "core/vector_math.h"
#include "render/render_type_ids.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"

namespace kst {

class GeometryProducer;
class IndexProducer;
class TriangleNormals;

// The stored edge table of a triangle mesh: per edge, the two triangles that share it and its two end
// vertices, kept in key order after loading. Deep copies share it. A shadow set-up keeps it with its identity.
// Record: the name, the edge count, then per edge triangle0, triangle1 (u32) and vertex0, vertex1 (u16).
class Edges : public PersistentObject, public IdentifiedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::edges;
    static PersistentObject* create() { return new Edges; }

    // 16 bytes in memory, 12 when stored: `first_lit` is never stored.
    struct Edge {
        uint32_t triangle0 = 0;
        uint32_t triangle1 = 0;
        uint16_t vertex0 = 0;
        uint16_t vertex1 = 0;
        // In a silhouette: 1 when triangle0 faces the light.
        uint32_t first_lit = 0;
    };
    static constexpr uint32_t stored_edge_size = 12;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // Sorts by (triangle0, triangle1, vertex0, vertex1).
    void post_load() override { sort(); }
    void sort();
    // Empties the table and frees its storage.
    void clear();

    std::vector<Edge> edges;
};
static_assert(sizeof(Edges::Edge) == 16);

// Finds the silhouette of a mesh against a light: the triangles turned away from it (as cap indices) and the
// edges between a lit and an unlit triangle, with their centroid.
class SilhouetteFinder {
public:
    // Needs the render system with an installed device. `light` lies in the mesh's object space. The centroid,
    // when given, is set only when the silhouette is not empty. Edges naming a triangle beyond the mesh take
    // no part, and triangles with an index beyond the vertices count as facing the light.
    void find_silhouette(Edges& silhouette, Vector3* centroid, std::vector<uint16_t>& caps, const Vector3& light);

    // Any of them the host deleted reads as none: the silhouette is then empty, the caps none.
    KeptReference<Edges> edges;
    KeptReference<GeometryProducer> geometry;
    KeptReference<IndexProducer> indices;
    KeptReference<TriangleNormals> normals;
};

}  // namespace kst
