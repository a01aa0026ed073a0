#pragma once

#include <cstdint>
#include <vector>

#include "core/versioned_object.h"
#include "render/device_resource.h"
#include "render/render_type_ids.h"
#include "render/vertex_channels.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"
#include "utility/waiting_fills.h"

namespace kst {

class Geometry;
class Topology;

// A vertex stream for the device: its channel layout and count, and vertices written on request into memory
// the device provides, interleaved in layout order. The version rises whenever the output changes.
//
// The device hears of a producer's end from this base's destructor; each producer also has a process-wide
// instance id, which a copy shares with its source (devices key their data by address, never by this id).
class GeometryProducer : public PersistentObject, public DeviceResource, public VersionedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::geometry_producer;

    GeometryProducer();
    GeometryProducer(const GeometryProducer& other);
    GeometryProducer& operator=(const GeometryProducer&) = delete;
    ~GeometryProducer() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // 0: output from stored data only; 1: rewritten while the system runs; 2: follows bones or a light.
    virtual uint32_t production_mode() const;
    virtual VertexChannels vertex_layout(uint32_t& vertex_count) const = 0;
    // Writes `count` vertices from vertex `first` on; the destination holds count x vertex size bytes.
    virtual void produce(uint8_t* destination, uint32_t first, uint32_t count) = 0;
    // Gives back the use of the source; the producer is not asked to produce afterwards.
    virtual void release_source();
    virtual Geometry* geometry();
    virtual const Geometry* geometry() const;
    virtual void set_geometry(Geometry* geometry);
    virtual Topology* topology();
    virtual const Topology* topology() const;
    virtual void set_topology(Topology* topology);

    uint32_t instance_id() const { return instance_id_; }

private:
    uint32_t instance_id_;
};

// A 16-bit index stream for the device: its primitive kind (3: a triangle list) and count, and indices written
// on request.
class IndexProducer : public PersistentObject, public DeviceResource, public VersionedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::index_producer;

    IndexProducer() = default;
    IndexProducer(const IndexProducer&) = default;
    IndexProducer& operator=(const IndexProducer&) = delete;
    ~IndexProducer() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    virtual uint32_t production_mode() const;
    virtual void describe(uint32_t& kind, uint32_t& index_count) const = 0;
    virtual void produce(uint16_t* destination, uint32_t first, uint32_t count) = 0;
    virtual void release_source();
    virtual Topology* topology();
    virtual const Topology* topology() const;
    // The largest index among all it describes, when it knows them (false otherwise): a record that does not
    // say how many vertices it uses is checked against it.
    virtual bool largest_index(uint16_t& largest) const;
};

// Vertices streamed straight from their stored record: loading reads the layout and tells the device, which
// pulls the vertices in order during that notice. Afterwards the record is gone and nothing can be produced.
// Record: the name, vertex count, channel count, (type, usage) per channel, then the interleaved vertices.
class InterleavedArchiveGP : public GeometryProducer {
public:
    static constexpr uint32_t class_type_id = type_ids::interleaved_archive_gp;
    static PersistentObject* create() { return new InterleavedArchiveGP; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Needs the render system; without an installed device the vertices are left unread. A record that does not
    // hold the vertices it claims is refused before the device hears of it.
    void load(Archive& archive, ReferenceMap& references) override;
    // Writes the vertices given by set_vertices; a producer without them cannot be saved.
    void save(Archive& archive, ReferenceMap& references) const override;

    VertexChannels vertex_layout(uint32_t& vertex_count) const override;
    // The next `count` vertices of the stream, whatever `first` says; only during the loaded notice.
    void produce(uint8_t* destination, uint32_t first, uint32_t count) override;

    // The vertices a save writes: vertex_count x the channels' vertex size bytes, interleaved.
    void set_vertices(const VertexChannels& channels, uint32_t vertex_count, std::vector<uint8_t> bytes);
    uint32_t vertex_size() const { return vertex_size_; }

private:
    Archive* source_ = nullptr;
    VertexChannels channels_;
    uint32_t vertex_count_ = 0;
    uint32_t vertex_size_ = 0;
    std::vector<uint8_t> data_;
};

// Indices streamed straight from their stored record, as InterleavedArchiveGP streams vertices.
// Record: the name, kind, index count, the indices.
class TopologyArchiveIP : public IndexProducer {
public:
    static constexpr uint32_t class_type_id = type_ids::topology_archive_ip;
    static PersistentObject* create() { return new TopologyArchiveIP; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // As InterleavedArchiveGP's: the record must hold the indices it claims.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    void describe(uint32_t& kind, uint32_t& index_count) const override;
    void produce(uint16_t* destination, uint32_t first, uint32_t count) override;

    void set_indices(uint32_t kind, std::vector<uint16_t> indices);
    // Known once every index was given to it or streamed from its record.
    bool largest_index(uint16_t& largest) const override;

private:
    Archive* source_ = nullptr;
    uint32_t index_count_ = 0;
    uint32_t kind_ = 0;
    std::vector<uint16_t> data_;
    // Of the indices handed out so far: streamed ones are read once, so they are counted as they pass.
    uint64_t indices_seen_ = 0;
    uint16_t largest_seen_ = 0;
};

// The indices of a stored Topology, of which it holds one use from its post-load until it releases it. Without
// a Topology (none given, or one the host deleted) it describes and produces nothing. Record: the Topology's
// reference id.
class TopologyIP : public IndexProducer {
public:
    static constexpr uint32_t class_type_id = type_ids::topology_ip;
    static PersistentObject* create() { return new TopologyIP; }

    TopologyIP() = default;
    explicit TopologyIP(Topology* topology);

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    void post_load() override;

    void describe(uint32_t& kind, uint32_t& index_count) const override;
    // Indices beyond the Topology's are left unwritten.
    void produce(uint16_t* destination, uint32_t first, uint32_t count) override;
    void release_source() override;
    Topology* topology() override { return topology_.get(); }
    const Topology* topology() const override { return topology_.get(); }
    // Unknown once the Topology discarded its indices.
    bool largest_index(uint16_t& largest) const override;

private:
    KeptReference<Topology> topology_;
    // The Topology a load still waits for; a reload drops it.
    WaitingFills waiting_fills_;
};

}  // namespace kst
