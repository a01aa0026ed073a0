/*
 * Reads and writes stored vertex blocks and index lists, and rearranges vertex data when its
 * layout changes. Counts from a record pass through the shared size checks before buffers are
 * sized from them, and saving writes the fields in the order loading reads them. Once loaded, the
 * data stays in memory until the last use is released, which may drop the vertex bytes or the
 * indices. Counts, offsets and bytes describe one another, so code that changes one must keep the
 * others in step.
 */
#include "render/geometry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "utility/archive.h"

namespace kst {

uint32_t stored_byte_count(const Archive& archive, uint64_t count, uint32_t item_size) {
    // Multiplied in 64 bits: 0x80000000 items of 2 bytes make 0x100000000, which would wrap to 0
    // in 32 bits and pass as an empty block.
    const uint64_t bytes = count * item_size;
    archive.require_readable(bytes);
    // The result is returned in 32 bits, so a larger size has to be refused even when the archive
    // could supply it.
    if (bytes > UINT32_MAX) {
        throw ErrorWithCStack("'" + archive.name() + "': a record claims " + std::to_string(bytes) + " bytes");
    }
    return uint32_t(bytes);
}

uint32_t stored_vertex_bytes(const Archive& archive, uint32_t vertex_count, uint32_t vertex_size) {
    // Vertices without bytes would let a count that no record bounds reach the device, and the producers that
    // add channels to them.
    if (vertex_count != 0 && vertex_size == 0) {
        throw ErrorWithCStack("'" + archive.name() + "': a record claims " + std::to_string(vertex_count) +
                              " vertices of no bytes");
    }
    return stored_byte_count(archive, vertex_count, vertex_size);
}

void refuse_unloadable_vertices(const std::string& owner, const VertexChannels& channels, uint32_t vertex_count) {
    for (const VertexChannel& channel : channels) {
        if (!valid_channel_type(channel.type)) {
            throw ErrorWithCStack(owner + " has a vertex channel of invalid type " + std::to_string(channel.type));
        }
    }
    // Tested after the types, so the vertex size is only computed from channels whose type has
    // one.
    if (vertex_count != 0 && vertex_size_of(channels) == 0) {
        throw ErrorWithCStack(owner + " has " + std::to_string(vertex_count) + " vertices of no bytes");
    }
}

void read_channels(Archive& archive, VertexChannels& channels, const char* owner) {
    uint32_t count = 0;
    archive.read(count);
    stored_byte_count(archive, count, sizeof(VertexChannel));
    channels.resize(count);
    for (VertexChannel& channel : channels) {
        archive.read(channel.type);
        archive.read(channel.usage);
        // The layout code adds up the sizes of these types, so a type without a size must not get
        // past this point. After a throw the list keeps its new length and whatever was read so
        // far.
        if (!valid_channel_type(channel.type)) {
            throw ErrorWithCStack(std::string("[") + owner + "] Invalid vertex channel type " +
                                  std::to_string(channel.type) + " in '" + archive.name() + "'");
        }
    }
}

void write_channels(Archive& archive, const VertexChannels& channels) {
    archive.write(uint32_t(channels.size()));
    for (const VertexChannel& channel : channels) {
        archive.write(channel.type);
        archive.write(channel.usage);
    }
}

void HwUploadableResource::release_use() {
    // Without this test a surplus release would wrap the unsigned count to its maximum, and later
    // releases would not bring it to zero.
    if (use_count == 0) return;
    if (--use_count == 0) discard_cpu_copy();
}

Geometry::Geometry(const Geometry& other) : PersistentObject(), HwUploadableResource() { assign(other); }

bool Geometry::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }
uint32_t Geometry::type_id() const { return class_type_id; }

void Geometry::assign(const Geometry& other) {
    // Copied aside, then swapped in: a geometry short of memory keeps its own count, layout and bytes together.
    VertexChannels channels = other.channels_;
    std::vector<uint32_t> channel_offsets = other.channel_offsets_;
    std::vector<uint8_t> bytes = other.bytes_;
    // Everything that can run out of memory is done by now, and swapping does not throw. The old
    // contents leave with the local variables.
    channels_.swap(channels);
    channel_offsets_.swap(channel_offsets);
    bytes_.swap(bytes);
    vertex_count_ = other.vertex_count_;
    vertex_size_ = other.vertex_size_;
    discard_after_upload = other.discard_after_upload;
}

void Geometry::load(Archive& archive, ReferenceMap& references) {
    bytes_.clear();
    channel_offsets_.clear();
    // The size is summed and the offsets are appended below, so both must start empty when an
    // object is loaded a second time.
    vertex_size_ = 0;
    uint32_t vertex_count = 0;
    archive.read(vertex_count);
    read_channels(archive, channels_, "Geometry");
    vertex_count_ = vertex_count;
    // Blocks follow one another without gaps. Ten vertices with a 12-byte and an 8-byte channel
    // get offsets 0 and 120, a vertex size of 20 and 200 bytes in all. The sum runs in 64 bits; a
    // total too large for 32 is refused below, before the shortened offsets are used.
    uint64_t offset = 0;
    for (const VertexChannel& channel : channels_) {
        channel_offsets_.push_back(uint32_t(offset));
        vertex_size_ += channel_type_size(channel.type);
        offset += uint64_t(vertex_count_) * channel_type_size(channel.type);
    }
    const uint32_t size = stored_vertex_bytes(archive, vertex_count_, vertex_size_);
    bytes_.resize(size);
    if (size != 0) archive.read_exact(bytes_.data(), size);
    if (archive.position() < archive.size()) PersistentObject::load(archive, references);
}

void Geometry::save(Archive& archive, ReferenceMap& references) const {
    // Refused before a byte is written: the load would refuse the whole database.
    refuse_unloadable_vertices("[Geometry] '" + name().str() + "'", channels_, vertex_count_);
    archive.write(vertex_count_);
    write_channels(archive, channels_);
    // After the bytes were discarded the count is 0 as well, so the record holds the channels and
    // no blocks, which a load accepts.
    if (!bytes_.empty()) archive.checked_write(bytes_.data(), uint32_t(bytes_.size()));
    PersistentObject::save(archive, references);
}

void Geometry::discard_cpu_copy() {
    // The count and vertex size are cleared together with the bytes, so that no reader walks
    // vertices that are gone. The empty test makes a repeated call harmless.
    if (!discard_after_upload || bytes_.empty()) return;
    bytes_ = {};
    vertex_count_ = 0;
    vertex_size_ = 0;
}

void Geometry::set_layout(uint32_t vertex_count, const VertexChannels& channels) {
    // An unchanged layout leaves the bytes where they are, so pointers into them stay valid; any
    // other call replaces the buffer.
    if (vertex_count == vertex_count_ && channels == channels_) return;
    std::vector<uint32_t> offsets;
    uint64_t offset = 0;
    uint32_t vertex_size = 0;
    for (const VertexChannel& channel : channels) {
        offsets.push_back(uint32_t(offset));
        vertex_size += channel_type_size(channel.type);
        offset += uint64_t(vertex_count) * channel_type_size(channel.type);
    }
    // Created zero-filled, which gives new channels and added vertices their zero values.
    std::vector<uint8_t> bytes(offset);
    // Going from 100 to 60 vertices keeps the first 60 elements of a matching channel, going from
    // 60 to 100 also keeps 60, and discarded bytes keep none.
    const uint32_t kept = bytes_.empty() ? 0 : std::min(vertex_count_, vertex_count);
    // Channels are matched by type and usage, not by place, so one may move within the list. If
    // several old channels match, the last one's data wins.
    for (size_t j = 0; j < channels_.size(); ++j) {
        for (size_t k = 0; k < channels.size(); ++k) {
            if (channels_[j] != channels[k] || kept == 0) continue;
            // One copy moves a whole channel because its elements are contiguous. With ten
            // vertices, dropping a leading 12-byte channel moves the next one from offset 120 to
            // 0.
            std::memcpy(bytes.data() + offsets[k], bytes_.data() + channel_offsets_[j],
                        size_t(channel_type_size(channels[k].type)) * kept);
        }
    }
    // Replaced only now, because the copying above still reads the old bytes through the old
    // offsets.
    bytes_ = std::move(bytes);
    vertex_count_ = vertex_count;
    vertex_size_ = vertex_size;
    channels_ = channels;
    channel_offsets_ = std::move(offsets);
}

Topology::Topology(uint32_t kind, uint32_t count) : kind_(kind), indices_(count), index_count_(count) {}

bool Topology::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }
uint32_t Topology::type_id() const { return class_type_id; }

void Topology::load(Archive& archive, ReferenceMap& references) {
    archive.read(kind_);
    uint32_t count = 0;
    archive.read(count);
    const uint32_t index_bytes = stored_byte_count(archive, count, sizeof(uint16_t));
    indices_.assign(count, 0);
    // Kept apart from the vector's size, so it can outlast the indices themselves.
    index_count_ = count;
    if (index_bytes != 0) archive.read_exact(indices_.data(), index_bytes);
    uint32_t groups = 0;
    archive.read(groups);
    stored_byte_count(archive, groups, 1);
    vertex_groups_.assign(groups, 0);
    if (groups != 0) archive.read_exact(vertex_groups_.data(), groups);
    if (archive.position() < archive.size()) PersistentObject::load(archive, references);
}

void Topology::save(Archive& archive, ReferenceMap& references) const {
    archive.write(kind_);
    // Writes the size of the vector rather than index_count_, so the count matches the bytes that
    // follow even after the indices were discarded.
    archive.write(uint32_t(indices_.size()));
    if (!indices_.empty()) archive.checked_write(indices_.data(), uint32_t(indices_.size() * sizeof(uint16_t)));
    archive.write(uint32_t(vertex_groups_.size()));
    if (!vertex_groups_.empty()) archive.checked_write(vertex_groups_.data(), uint32_t(vertex_groups_.size()));
    PersistentObject::save(archive, references);
}

void Topology::discard_cpu_copy() {
    // From here on index_count() can exceed indices().size(), so a loop over the indices must be
    // bounded by the vector.
    if (discard_after_upload) indices_ = {};
}

}  // namespace kst
