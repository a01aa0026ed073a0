/*
 * Computes one face normal per triangle from the mesh the render device produces for a geometry
 * and an index producer, and keeps the list until it is out of date. normals() compares the
 * producers' versions and identities with those of the last computation. Only the producers' ids
 * are saved, so a loaded object computes its list on first use.
 */
#include "render/triangle_normals.h"

#include "render/api/render_device.h"
#include "render/produced_mesh.h"
#include "render/producers.h"
#include "render/render_system.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

bool TriangleNormals::is_a(uint32_t type_id) const {
    return type_id == class_type_id || PersistentObject::is_a(type_id);
}
uint32_t TriangleNormals::type_id() const { return class_type_id; }

void TriangleNormals::collect_references(CloneManager& manager) const {
    manager.add_object(geometry_producer);
    manager.add_object(index_producer);
}

Clonable* TriangleNormals::clone() const {
    const bool changing = (geometry_producer != nullptr && geometry_producer->production_mode() != 0) ||
                          (index_producer != nullptr && index_producer->production_mode() != 0);
    if (!changing) return nullptr;
    // The copy starts with an empty list, so its first normals() computes. It names the original
    // producers until patch_references remaps them.
    auto* copy = new TriangleNormals(geometry_producer, index_producer);
    copy->set_name(name());
    return copy;
}

void TriangleNormals::patch_references(const CloneMap& map) {
    geometry_producer = map.remap(geometry_producer);
    index_producer = map.remap(index_producer);
}

void TriangleNormals::load(Archive& archive, ReferenceMap& references) {
    uint32_t geometry_id = 0;
    uint32_t index_id = 0;
    archive.read(geometry_id);
    archive.read(index_id);
    waiting_fills_.drop();
    waiting_fills_.request(references, geometry_id, geometry_producer);
    waiting_fills_.request(references, index_id, index_producer);
}

void TriangleNormals::save(Archive& archive, ReferenceMap& references) const {
    archive.write(references.reference_id(geometry_producer, false));
    archive.write(references.reference_id(index_producer, false));
}

const std::vector<Vector3>& TriangleNormals::normals() {
    // A missing producer counts as version 0 and identity 0, the same values the stored fields
    // start with.
    const uint32_t geometry_now = geometry_producer != nullptr ? geometry_producer->version() : 0;
    const uint32_t index_now = index_producer != nullptr ? index_producer->version() : 0;
    const uint64_t geometry_identity = geometry_producer != nullptr ? geometry_producer->identity() : 0;
    const uint64_t index_identity = index_producer != nullptr ? index_producer->identity() : 0;
    // An empty list never counts as current. This makes a new object compute, lets release_normals
    // leave the versions alone, and means that a mesh without a whole triangle is asked for on
    // every call.
    if (geometry_version == geometry_now && index_version == index_now && geometry_identity_ == geometry_identity &&
        index_identity_ == index_identity && !normals_.empty()) {
        return normals_;
    }
    // Without vertices there is no mesh the device could be asked for.
    if (geometry_producer == nullptr) {
        normals_.clear();
        return normals_;
    }

    ProducedMesh& mesh = *RenderSystem::instance()->require_device().produced_mesh(geometry_producer, index_producer);
    const IndexList& indices = *mesh.indices();
    const VertexChannelView positions = mesh.vertex_channels().positions();
    // The division drops an incomplete triangle: 8 indices give 2 normals. All start at zero,
    // which is what skipped triangles keep.
    normals_.assign(indices.count / 3, Vector3{});
    for (uint32_t t = 0; t < indices.count / 3; ++t) {
        const uint32_t i0 = indices.indices[3 * t];
        const uint32_t i1 = indices.indices[3 * t + 1];
        const uint32_t i2 = indices.indices[3 * t + 2];
        // When the positions cannot be read their count is 0, so every triangle is skipped here
        // before any element is touched.
        if (i0 >= positions.count || i1 >= positions.count || i2 >= positions.count) continue;
        const Vector3 p0 = positions.get<Vector3>(i0);
        // Edges (2, 0, 0) and (0, 3, 0) give (0, 0, 6): length 6 for an area of 3. Swapping two
        // corners flips the sign.
        normals_[t] = cross(positions.get<Vector3>(i1) - p0, positions.get<Vector3>(i2) - p0);
    }
    // These are the values read before the mesh was requested. Should a version rise during
    // production, the next call sees a difference and computes again.
    geometry_version = geometry_now;
    index_version = index_now;
    geometry_identity_ = geometry_identity;
    index_identity_ = index_identity;
    return normals_;
}

void TriangleNormals::release_normals() { normals_ = {}; }

}  // namespace kst
