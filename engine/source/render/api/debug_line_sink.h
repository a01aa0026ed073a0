#pragma once

#include <cstdint>

#include "core/vector_math.h"

namespace kst {

// Where debug drawing goes: the render system installs its global line objects here. Sink 0 is the shared
// debug line object that scene objects and cameras draw into; sink 1 the one for scene hierarchies.
class DebugLineSink {
public:
    static constexpr int32_t shared_debug = 0;
    static constexpr int32_t hierarchy = 1;
    static constexpr int32_t count = 2;

    // One line from a to b, both ends in the colour packed as 0xAARRGGBB.
    virtual void add_line(const Vector3& a, const Vector3& b, uint32_t argb) = 0;

protected:
    ~DebugLineSink() = default;
};

// The installed sink of that index, or null (also for an index outside 0 to count - 1).
DebugLineSink* debug_line_sink(int32_t index) noexcept;
// Installs a sink, or removes it with null; an index outside 0 to count - 1 is ignored.
void set_debug_line_sink(int32_t index, DebugLineSink* sink) noexcept;

}  // namespace kst
