#pragma once

#include <cstdint>
#include <vector>

#include "render/producers.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {

class Bones;
class Geometry;
class Topology;

// Skins a stored Geometry on the processor: every position channel is blended from up to four bone matrices
// by the weights of the last blend-weight channel (usage 17; two to four floats) and the bytes of the last
// bone-index channel (usage 15); without weights, byte 0 names the one bone. Weights are used as stored.
// Normals are computed anew from the skinned positions and smoothed over runs of equal group bytes; the weight
// and index channels do not reach the output. The output follows the bones: production mode 2.
//
// Influences naming a bone beyond the Bones' count, and triangles with an index beyond the vertices, take no
// part. A bone-index channel narrower than four bytes is ignored, as if there were none: every influence then
// names bone 0. Deep copies always copy the producer.
class SkinningProducer : public GeometryProducer {
public:
    void collect_references(CloneManager& manager) const override;
    void patch_references(const CloneMap& map) override;
    // Record: the name, the Geometry's, Topology's and Bones' reference ids, then what the class adds.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    uint32_t production_mode() const override { return 2; }
    VertexChannels vertex_layout(uint32_t& vertex_count) const override;
    // The whole vertex range is computed; the requested part of it is written.
    void produce(uint8_t* destination, uint32_t first, uint32_t count) override;
    const Geometry* geometry() const override { return source_geometry; }
    const Topology* topology() const override { return source_topology; }
    using GeometryProducer::geometry;
    using GeometryProducer::topology;

    KeptReference<const Geometry> source_geometry;
    KeptReference<const Topology> source_topology;
    KeptReference<const Bones> bones;

protected:
    SkinningProducer() = default;
    SkinningProducer(const SkinningProducer&) = default;

    virtual bool tangent_space() const = 0;
    virtual uint8_t texture_set() const { return 0; }

private:
    // The sources a load still waits for; a reload drops them.
    WaitingFills waiting_fills_;
};

// Skinned positions with smoothed normals.
class BoneBlendingGP : public SkinningProducer {
public:
    static constexpr uint32_t class_type_id = type_ids::bone_blending_gp;
    static PersistentObject* create() { return new BoneBlendingGP; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    Clonable* clone() const override { return new BoneBlendingGP(*this); }

private:
    bool tangent_space() const override { return false; }
};

// Skinned positions with the tangent-space vectors along u and v (usages 20 and 21, from the rest-pose
// coordinates of set `uv_set`) and normals made from them. Record: as its base, then `uv_set`.
class BoneBlendingTSGP : public SkinningProducer {
public:
    static constexpr uint32_t class_type_id = type_ids::bone_blending_ts_gp;
    static PersistentObject* create() { return new BoneBlendingTSGP; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    Clonable* clone() const override { return new BoneBlendingTSGP(*this); }
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    uint8_t uv_set = 1;

private:
    bool tangent_space() const override { return true; }
    uint8_t texture_set() const override { return uv_set; }
};

}  // namespace kst
