#include "render/reference/null_device.h"

#include "core/matrix.h"
#include "platform/recursive_lock.h"

namespace kst {

ProducedMesh* NullDevice::produced_mesh(GeometryProducer*, IndexProducer*) {
    platform::fatal_stop("The null device produces no meshes");
}

void NullDevice::object_transform(Matrix4* out, const Matrix4* in) { *out = *in; }

}  // namespace kst
