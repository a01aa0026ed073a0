#pragma once

#include <cstdint>
#include <vector>

#include "render/producers.h"
#include "script/idstring.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {

class Geometry;
class Topology;

// Rewrites the texture coordinates of one channel for a run of triangles: an atlas mapping's offset, scale,
// quarter turn and wrapping into the unit square.
struct UVRemap {
    uint32_t source_usage = 0;
    uint32_t target_usage = 0;
    float u_offset = 0.0f;
    float v_offset = 0.0f;
    float u_scale = 1.0f;
    float v_scale = 1.0f;
    // A tiled coordinate is left unwrapped.
    bool tiled_u = false;
    bool tiled_v = false;
    // 90, 180 or 270 degrees; any other value leaves the coordinates as they are.
    uint32_t rotation = 0;
    script::idstring texture_name;
    script::idstring model_name;
};

// The remaps of the triangles up to the one whose last index lies at `last_index` of the index list.
struct UVRemapGroup {
    uint32_t first_index = 0;
    uint32_t last_index = 0;
    std::vector<UVRemap> remaps;
};

// A producer of derived vertex data over a stored Geometry and Topology, holding one use of the Geometry from
// its post-load until it releases it. Its output depends on the stored data only. Each produce computes the
// whole vertex range afresh. Deep copies share it.
//
// Derived data are smoothed over runs of consecutive vertices marked by the Topology's group bytes, never by
// comparing positions. Triangles with an index beyond the vertices take no part; vertices without a group
// byte count as group 0. Positions other than three floats, and texture coordinates other than two, count as
// missing: remaps over such channels are skipped.
class UVScaleOffsetBase : public GeometryProducer {
public:
    static constexpr uint32_t class_type_id = type_ids::uv_scale_offset_base;

    bool is_a(uint32_t type_id) const override;
    // Record: the Geometry's and the Topology's reference ids (no name).
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    void post_load() override;
    void release_source() override;
    // Lays out and computes every vertex; the requested range of it is written.
    void produce(uint8_t* destination, uint32_t first, uint32_t count) override;
    Geometry* geometry() override { return source_geometry; }
    const Geometry* geometry() const override { return source_geometry; }
    // A source the host sets is not replaced by the one a load still waits for.
    void set_geometry(Geometry* geometry) override;
    Topology* topology() override { return source_topology; }
    const Topology* topology() const override { return source_topology; }
    void set_topology(Topology* topology) override;

    std::vector<UVRemapGroup> uv_remap_groups;
    KeptReference<Geometry> source_geometry;
    KeptReference<Topology> source_topology;

protected:
    // The Geometry's channels with a float2 channel for every remap target it lacks.
    VertexChannels remapped_layout(uint32_t& vertex_count) const;
    // Fills the derived channels of the interleaved output.
    virtual void compute(const VertexChannelViews& source, const VertexChannelViews& output,
                         uint32_t vertex_count) const = 0;
    // The usages that compute writes.
    virtual std::vector<uint32_t> computed_usages() const = 0;
    // Group byte of a vertex (0 beyond the Topology's bytes).
    uint8_t group_of(uint32_t vertex) const;

private:
    void apply_uv_remaps(const VertexChannelViews& source, const VertexChannelViews& output) const;

    // The source of each field a load still waits for; a reload, or the field's setter, drops it.
    WaitingFills geometry_fill_;
    WaitingFills topology_fill_;
};

// Adds smoothed vertex normals: per run of equal group bit 0, the normalised sum of the face normals of the
// run's triangles. Record: the two reference ids.
class NormalManagingGP : public UVScaleOffsetBase {
public:
    static constexpr uint32_t class_type_id = type_ids::normal_managing_gp;
    static PersistentObject* create() { return new NormalManagingGP; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // The normal goes after the last position channel, or after the first blend-weight channel met before.
    VertexChannels vertex_layout(uint32_t& vertex_count) const override;

private:
    void compute(const VertexChannelViews& source, const VertexChannelViews& output,
                 uint32_t vertex_count) const override;
    std::vector<uint32_t> computed_usages() const override;
};

// Adds the tangent-space vectors along u and v (usages 20 and 21) from texture-coordinate set `uv_set`, and
// normals made from them. Record: the two reference ids and `uv_set`.
class TextureSpaceGP : public UVScaleOffsetBase {
public:
    static constexpr uint32_t class_type_id = type_ids::texture_space_gp;
    static PersistentObject* create() { return new TextureSpaceGP; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    VertexChannels vertex_layout(uint32_t& vertex_count) const override;

    uint8_t uv_set = 1;

private:
    void compute(const VertexChannelViews& source, const VertexChannelViews& output,
                 uint32_t vertex_count) const override;
    std::vector<uint32_t> computed_usages() const override;
};

}  // namespace kst
