/*
 * Defines the mesh interface's virtual destructor out of line, with default behaviour.
 */
#include "render/produced_mesh.h"

namespace kst {

ProducedMesh::~ProducedMesh() = default;

}  // namespace kst
