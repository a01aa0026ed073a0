#pragma once

#include <cstdint>
#include <vector>

#include "core/identified_object.h"
#include "core/vector_math.h"
#include "render/render_type_ids.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"
#include "utility/waiting_fills.h"

namespace kst {

class GeometryProducer;
class IndexProducer;

// One face normal per triangle of what a producer pair produces, not normalised (its length is twice the
// triangle's area). Computed from the render device's mesh of the pair on first use, and again whenever
// either producer's identity or version changed. Record: the two producers' reference ids. A shadow set-up
// keeps the normals with their identity.
class TriangleNormals : public PersistentObject, public IdentifiedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::triangle_normals;
    static PersistentObject* create() { return new TriangleNormals; }

    TriangleNormals() = default;
    TriangleNormals(GeometryProducer* geometry, IndexProducer* indices)
        : geometry_producer(geometry), index_producer(indices) {}

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void collect_references(CloneManager& manager) const override;
    // A copy of its own while either producer's output changes between calls; shared otherwise.
    Clonable* clone() const override;
    void patch_references(const CloneMap& map) override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    // Needs the render system with an installed device when the list must be computed. Triangles with an
    // index beyond the produced vertices, and all triangles of a mesh whose positions cannot be read (see
    // VertexChannelViews::positions), get a zero normal. Without a geometry producer the list is empty.
    const std::vector<Vector3>& normals();
    // The next normals() computes again.
    void release_normals();

    KeptReference<GeometryProducer> geometry_producer;
    KeptReference<IndexProducer> index_producer;
    uint32_t geometry_version = 0;
    uint32_t index_version = 0;

private:
    // The producers the list was computed from: another producer may have the same version, or the address of
    // one that was destroyed.
    uint64_t geometry_identity_ = 0;
    uint64_t index_identity_ = 0;
    std::vector<Vector3> normals_;
    // The producers a load still waits for; a reload drops them.
    WaitingFills waiting_fills_;
};

}  // namespace kst
