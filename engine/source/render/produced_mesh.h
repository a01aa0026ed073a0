#pragma once

#include <cstdint>

#include "render/vertex_channels.h"

namespace kst {

// A list of 16-bit indices; for triangle lists the count is a multiple of 3.
struct IndexList {
    uint32_t count = 0;
    const uint16_t* indices = nullptr;
};

// What a device hands out for a producer pair: the indices and the vertex channels they produce. The device
// owns it; callers use it at once.
class ProducedMesh {
public:
    virtual ~ProducedMesh();
    virtual const IndexList* indices() const = 0;
    virtual const VertexChannelViews& vertex_channels() const = 0;
};

}  // namespace kst
