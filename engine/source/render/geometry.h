#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/render_type_ids.h"
#include "render/vertex_channels.h"
#include "utility/persistent_object.h"

namespace kst {

// Data that producers feed to the device and that may drop its processor copy once no producer needs it:
// each producer holds one use from its post-load until it releases its source.
class HwUploadableResource {
public:
    virtual ~HwUploadableResource() = default;

    HwUploadableResource& add_use() {
        ++use_count;
        return *this;
    }
    // The last release lets the object drop its processor copy. A release without a use changes nothing.
    void release_use();
    virtual void discard_cpu_copy() = 0;

    uint32_t use_count = 0;
};

// A stored block of vertices, kept channel by channel: channel c holds vertex_count elements from
// channel_offsets[c] on.
class Geometry : public PersistentObject, public HwUploadableResource {
public:
    static constexpr uint32_t class_type_id = type_ids::geometry;

    Geometry() = default;
    // A fresh name and use count; the rest as assign.
    Geometry(const Geometry& other);
    Geometry& operator=(const Geometry&) = delete;
    static PersistentObject* create() { return new Geometry; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Record: vertex count, channel count, (type, usage) per channel, the channel blocks, then the name when
    // bytes are left. Counts are checked against the record before anything is allocated.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // With discard_after_upload set: frees the bytes and reports no vertices; the channels stay.
    void discard_cpu_copy() override;

    // Copies the layout and the bytes; not the name or the use count.
    void assign(const Geometry& other);
    // A new vertex count and channel list. Channels equal in type and usage keep their first
    // min(old, new count) elements; the rest is zero.
    void set_layout(uint32_t vertex_count, const VertexChannels& channels);

    uint32_t vertex_count() const { return vertex_count_; }
    const VertexChannels& channels() const { return channels_; }
    const std::vector<uint32_t>& channel_offsets() const { return channel_offsets_; }
    uint32_t vertex_size() const { return vertex_size_; }
    // Null when there are none.
    const uint8_t* bytes() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    uint8_t* bytes() { return bytes_.empty() ? nullptr : bytes_.data(); }
    const uint8_t* channel_data(uint32_t channel) const { return bytes() + channel_offsets_[channel]; }
    uint8_t* channel_data(uint32_t channel) { return bytes() + channel_offsets_[channel]; }

    bool discard_after_upload = true;

private:
    uint32_t vertex_count_ = 0;
    VertexChannels channels_;
    std::vector<uint32_t> channel_offsets_;
    uint32_t vertex_size_ = 0;
    std::vector<uint8_t> bytes_;
};

// A stored list of 16-bit vertex indices with its primitive kind and one group byte per vertex, which tells the
// producers of derived vertex data which consecutive vertices belong together.
class Topology : public PersistentObject, public HwUploadableResource {
public:
    static constexpr uint32_t class_type_id = type_ids::topology;
    // Primitive kinds, as topologies and index producers describe them. A triangle list takes three indices
    // per triangle; it is the only kind the system's own producers report.
    static constexpr uint32_t triangle_list = 3;
    // What this kind draws is the device's business; the shader-extruded shadow of a rigid model refuses it.
    static constexpr uint32_t refused_by_shader_shadow = 4;

    // `count` zero indices.
    Topology(uint32_t kind, uint32_t count);
    static PersistentObject* create() { return new Topology(0, 0); }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Record: kind, index count, the indices, group byte count, the group bytes, then the name when bytes are
    // left.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // With discard_after_upload set: frees the indices; index_count and the groups stay.
    void discard_cpu_copy() override;

    uint32_t kind() const { return kind_; }
    // Still reported after the indices were discarded.
    uint32_t index_count() const { return index_count_; }
    const std::vector<uint16_t>& indices() const { return indices_; }
    std::vector<uint16_t>& indices() { return indices_; }
    const std::vector<uint8_t>& vertex_groups() const { return vertex_groups_; }
    std::vector<uint8_t>& vertex_groups() { return vertex_groups_; }

    bool discard_after_upload = true;

private:
    uint32_t kind_;
    std::vector<uint16_t> indices_;
    uint32_t index_count_;
    std::vector<uint8_t> vertex_groups_;
};

// Reads a channel list as stored: count, then (type, usage) pairs. A count beyond the record or a type
// without a size is refused with an error naming the archive.
void read_channels(Archive& archive, VertexChannels& channels, const char* owner);
void write_channels(Archive& archive, const VertexChannels& channels);
// The bytes of `count` stored items of `item_size` bytes, once the record is known to hold them: checked
// before a buffer for them is allocated.
uint32_t stored_byte_count(const Archive& archive, uint64_t count, uint32_t item_size);
// The bytes of stored vertices, checked as stored_byte_count does; vertices of no bytes are refused unless there
// are none.
uint32_t stored_vertex_bytes(const Archive& archive, uint32_t vertex_count, uint32_t vertex_size);
// Throws, naming the owner (as "[Class] 'name'"), for vertices that stored_vertex_bytes or read_channels would
// refuse at load: a channel of a type without a size, or vertices of no bytes. Saves call it before their first
// byte.
void refuse_unloadable_vertices(const std::string& owner, const VertexChannels& channels, uint32_t vertex_count);

}  // namespace kst
