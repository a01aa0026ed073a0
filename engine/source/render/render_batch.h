#pragma once

#include <cstdint>
#include <vector>

#include "script/idstring.h"
#include "utility/kept_reference.h"

namespace kst {

class GeometryProducer;
class ShaderParameterSource;
struct RenderTemplate;

// One draw described to the render device. The renderable that creates a batch owns it and submits the same
// batch at every render; the device only borrows it until the batch is released, which its destructor does.
// Devices key batches by address, so a batch never moves: it can be copied (a new batch the device has not
// seen) but not moved, and owners keep their batches where a growing list does not relocate them.
struct RenderBatch {
    RenderBatch() = default;
    // Every field, with a producer list of its own holding the same producers.
    RenderBatch(const RenderBatch& other) = default;
    // Every field too; short of memory the batch stays as it was.
    RenderBatch& operator=(const RenderBatch& other);
    RenderBatch(RenderBatch&&) = delete;
    RenderBatch& operator=(RenderBatch&&) = delete;
    // Tells the installed device, then frees the producer list (the producers stay). Batches exist only while
    // the render system does: destroying one without it stops the process.
    ~RenderBatch();

    // The kinds and modes the system's creators choose; what they mean is the device's business. Models keep
    // the values of their records.
    static constexpr uint32_t line_object_kind = 3;
    static constexpr uint32_t halo_kind = 3;
    // Shadow volumes and their caps.
    static constexpr uint32_t shadow_volume_kind = 5;
    static constexpr uint32_t line_object_mode = 1;
    static constexpr uint32_t halo_mode = 4;
    static constexpr uint32_t shadow_volume_mode = 3;

    // The reserved words are the device's; they hold 32 bits, never a pointer.
    uint32_t reserved0 = 0;
    // Chosen by the creator: one of the kinds above, or stored for models.
    uint32_t kind = 0;
    float sort_key = 0.0f;
    uint32_t reserved1 = 0;
    // Chosen by the creator: one of the modes above, or stored for models.
    uint32_t mode = 0;
    // Null when the registry has no template of the batch's template name.
    const RenderTemplate* template_entry = nullptr;
    // Not owned.
    ShaderParameterSource* parameters = nullptr;
    // Not owned; usually one.
    std::vector<KeptReference<GeometryProducer>> producers;
    // The first vertex of the range (for indexed records: the lowest vertex index used).
    uint32_t first = 0;
    // Number of primitives.
    uint32_t count = 0;
    script::idstring name;
    uint32_t reserved2 = 0;
};

}  // namespace kst
