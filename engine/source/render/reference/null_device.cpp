/*
 * Answers mesh requests by pulling the producers into processor memory, and passes object
 * transforms through unchanged.
 */
#include "render/reference/null_device.h"

#include "core/matrix.h"
#include "platform/recursive_lock.h"

namespace kst {

ProducedMesh* NullDevice::produced_mesh(GeometryProducer* geometry, IndexProducer* indices) {
    if (geometry == nullptr) platform::fatal_stop("A mesh was asked for without a geometry producer");
    // Frees the mesh returned by the previous request.
    last_mesh_ = std::make_unique<CpuMesh>(*geometry, indices);
    return last_mesh_.get();
}

void NullDevice::object_transform(Matrix4* out, const Matrix4* in) { *out = *in; }

}  // namespace kst
