/*
 * Supplies vertex and index streams to the render device, which first asks for a layout or count
 * and then has the data written into its own memory. The archive-backed producers read their
 * header and open the archive to produce just while load notifies the device, so a device has to
 * pull during that call; data given through a setter serves saving instead. TopologyIP reads a
 * shared Topology at request time, taking a use in post_load and giving it back in release_source.
 * The base destructors report to the device holder while one exists.
 */
#include "render/producers.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "platform/recursive_lock.h"
#include "render/api/device_holder.h"
#include "render/geometry.h"
#include "utility/archive.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

// Advances once per default-constructed producer and not for copies. Constant initialisation sets
// it before a static constructor elsewhere could build a producer.
constinit uint32_t next_instance_id = 0;

// The stop must end the run, since the pointer is dereferenced right after it.
RenderDeviceHolder& require_holder(const char* what) {
    RenderDeviceHolder* holder = RenderDeviceHolder::try_instance();
    if (holder == nullptr) platform::fatal_stop(what);
    return *holder;
}

// The stored payload is readable only while the loaded notice runs: the record's archive ends with the load.
class SourceScope {
public:
    // Fills the producer's source_ member through a reference. The destructor empties it even when
    // the device's notice throws, so no pointer to the ended archive stays behind.
    SourceScope(Archive*& slot, Archive& archive) : slot_(slot) { slot_ = &archive; }
    ~SourceScope() { slot_ = nullptr; }
    SourceScope(const SourceScope&) = delete;
    SourceScope& operator=(const SourceScope&) = delete;

private:
    Archive*& slot_;
};

// A null source means produce was called outside the loaded notice; owner names the class in the
// error text.
Archive& require_source(Archive* source, const char* owner) {
    if (source == nullptr) {
        throw ErrorWithCStack(std::string("[") + owner + "] The stored data is readable only while it loads");
    }
    return *source;
}

}  // namespace

GeometryProducer::GeometryProducer() : instance_id_(next_instance_id++) {}

GeometryProducer::GeometryProducer(const GeometryProducer& other)
    : PersistentObject(other), DeviceResource(other), VersionedObject(other), instance_id_(other.instance_id_) {}

GeometryProducer::~GeometryProducer() {
    // The derived parts are already gone here, so virtual calls the device makes on this object
    // reach the base versions only. Without a holder there is nobody to tell.
    if (RenderDeviceHolder* holder = RenderDeviceHolder::try_instance()) holder->geometry_producer_destroyed(this);
}

bool GeometryProducer::is_a(uint32_t type_id) const {
    return type_id == class_type_id || PersistentObject::is_a(type_id);
}
uint32_t GeometryProducer::type_id() const { return class_type_id; }
uint32_t GeometryProducer::production_mode() const { return 0; }
void GeometryProducer::release_source() {}
Geometry* GeometryProducer::geometry() { return nullptr; }
const Geometry* GeometryProducer::geometry() const { return nullptr; }
Topology* GeometryProducer::topology() { return nullptr; }
const Topology* GeometryProducer::topology() const { return nullptr; }

void GeometryProducer::set_geometry(Geometry*) {
    // Producers that work over a Geometry override this; for the others a host's call is an error,
    // not a silent no-op.
    throw ErrorWithCStack("[GeometryProducer] Cant set geometry to this type of GeometryProducer.");
}

void GeometryProducer::set_topology(Topology*) {
    throw ErrorWithCStack("[GeometryProducer] Cant set topology to this type of GeometryProducer.");
}

IndexProducer::~IndexProducer() {
    if (RenderDeviceHolder* holder = RenderDeviceHolder::try_instance()) holder->index_producer_destroyed(this);
}

bool IndexProducer::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }
uint32_t IndexProducer::type_id() const { return class_type_id; }
uint32_t IndexProducer::production_mode() const { return 0; }
void IndexProducer::release_source() {}
Topology* IndexProducer::topology() { return nullptr; }
const Topology* IndexProducer::topology() const { return nullptr; }
bool IndexProducer::largest_index(uint16_t&) const { return false; }

bool InterleavedArchiveGP::is_a(uint32_t type_id) const {
    return type_id == class_type_id || GeometryProducer::is_a(type_id);
}
uint32_t InterleavedArchiveGP::type_id() const { return class_type_id; }

void InterleavedArchiveGP::load(Archive& archive, ReferenceMap& references) {
    RenderDeviceHolder& holder = require_holder("A stored vertex stream was loaded while no render system exists");
    PersistentObject::load(archive, references);
    // Vertices set earlier are dropped, because they belong to the old layout. The streamed ones
    // are not kept here, so a loaded producer with a non-empty payload fails the size check in
    // save.
    data_.clear();
    archive.read(vertex_count_);
    read_channels(archive, channels_, "InterleavedArchiveGP");
    vertex_size_ = vertex_size_of(channels_);
    // The device sizes its buffers by these counts: the record must hold the vertices it claims.
    stored_vertex_bytes(archive, vertex_count_, vertex_size_);
    // Opened after the header is read, when the archive stands at the first vertex; the device's
    // produce calls go on from there.
    SourceScope scope(source_, archive);
    holder.geometry_producer_loaded(this);
}

void InterleavedArchiveGP::save(Archive& archive, ReferenceMap& references) const {
    // Multiplied in 64 bits: 268435456 vertices of 32 bytes make 8589934592 bytes, which would
    // wrap to 0 in 32 bits and match an empty data_.
    const uint64_t size = uint64_t(vertex_count_) * vertex_size_;
    if (data_.size() != size) throw ErrorWithCStack("[InterleavedArchiveGP] No vertices to save");
    // Refused before a byte is written: the load would refuse the whole database.
    refuse_unloadable_vertices("[InterleavedArchiveGP] '" + name().str() + "'", channels_, vertex_count_);
    PersistentObject::save(archive, references);
    archive.write(vertex_count_);
    write_channels(archive, channels_);
    if (size != 0) archive.checked_write(data_.data(), uint32_t(size));
}

VertexChannels InterleavedArchiveGP::vertex_layout(uint32_t& vertex_count) const {
    vertex_count = vertex_count_;
    return channels_;
}

void InterleavedArchiveGP::produce(uint8_t* destination, uint32_t, uint32_t count) {
    Archive& source = require_source(source_, "InterleavedArchiveGP");
    // Reading moves the archive on, so chunks must be taken in order and once. With 32-byte
    // vertices, two calls for 100 vertices take payload bytes 0 to 3199 and then 3200 to 6399.
    source.read_exact(destination, stored_byte_count(source, count, vertex_size_));
}

void InterleavedArchiveGP::set_vertices(const VertexChannels& channels, uint32_t vertex_count,
                                        std::vector<uint8_t> bytes) {
    // Checked before any member changes, so a refused call leaves the former vertices in place.
    if (bytes.size() != uint64_t(vertex_count) * vertex_size_of(channels)) {
        throw ErrorWithCStack("[InterleavedArchiveGP] The vertices do not match their layout");
    }
    channels_ = channels;
    vertex_count_ = vertex_count;
    vertex_size_ = vertex_size_of(channels);
    data_ = std::move(bytes);
    // A device that compares versions, as RecordingDevice does, rebuilds its mesh after this.
    increment_version();
}

bool TopologyArchiveIP::is_a(uint32_t type_id) const {
    return type_id == class_type_id || IndexProducer::is_a(type_id);
}
uint32_t TopologyArchiveIP::type_id() const { return class_type_id; }

void TopologyArchiveIP::load(Archive& archive, ReferenceMap& references) {
    RenderDeviceHolder& holder = require_holder("A stored index stream was loaded while no render system exists");
    PersistentObject::load(archive, references);
    data_.clear();
    // The counters restart with the record, so largest_index answers false until the new indices
    // have streamed past.
    indices_seen_ = 0;
    largest_seen_ = 0;
    archive.read(kind_);
    archive.read(index_count_);
    // Called for its check alone; the result is not needed, as produce works out the size of each
    // chunk itself.
    stored_byte_count(archive, index_count_, sizeof(uint16_t));
    SourceScope scope(source_, archive);
    holder.index_producer_loaded(this);
}

void TopologyArchiveIP::save(Archive& archive, ReferenceMap& references) const {
    if (data_.size() != index_count_) throw ErrorWithCStack("[TopologyArchiveIP] No indices to save");
    PersistentObject::save(archive, references);
    archive.write(kind_);
    archive.write(index_count_);
    if (index_count_ != 0) archive.checked_write(data_.data(), uint32_t(data_.size() * sizeof(uint16_t)));
}

void TopologyArchiveIP::describe(uint32_t& kind, uint32_t& index_count) const {
    kind = kind_;
    index_count = index_count_;
}

void TopologyArchiveIP::produce(uint16_t* destination, uint32_t, uint32_t count) {
    Archive& source = require_source(source_, "TopologyArchiveIP");
    source.read_exact(destination, stored_byte_count(source, count, sizeof(uint16_t)));
    // With no indices max_element would return the end of the range, which must not be
    // dereferenced.
    if (count == 0) return;
    // Keeps a running maximum over the chunks: {0, 5, 2} followed by {7, 1, 3} gives 5 and then 7,
    // with 6 indices seen.
    largest_seen_ = std::max(largest_seen_, *std::max_element(destination, destination + count));
    indices_seen_ += count;
}

void TopologyArchiveIP::set_indices(uint32_t kind, std::vector<uint16_t> indices) {
    kind_ = kind;
    index_count_ = uint32_t(indices.size());
    data_ = std::move(indices);
    // The whole list is at hand, so largest_index can answer at once, without any streaming.
    indices_seen_ = index_count_;
    largest_seen_ = data_.empty() ? 0 : *std::max_element(data_.begin(), data_.end());
    increment_version();
}

bool TopologyArchiveIP::largest_index(uint16_t& largest) const {
    // A maximum over part of the stream could be too low: after 300 of 900 indices the answer is
    // still unknown. An empty stream is known at once and gives 0.
    if (indices_seen_ < index_count_) return false;
    largest = largest_seen_;
    return true;
}

TopologyIP::TopologyIP(Topology* topology) : topology_(topology) {}

bool TopologyIP::is_a(uint32_t type_id) const { return type_id == class_type_id || IndexProducer::is_a(type_id); }
uint32_t TopologyIP::type_id() const { return class_type_id; }

// The record starts with the id: the base load, which the archive-backed producers call for the
// name, is left out here, and save matches that.
void TopologyIP::load(Archive& archive, ReferenceMap& references) {
    uint32_t id = 0;
    archive.read(id);
    // Dropped first, so that an earlier load's pending request cannot overwrite topology_ after
    // the new one.
    waiting_fills_.drop();
    waiting_fills_.request(references, id, topology_);
}

void TopologyIP::save(Archive& archive, ReferenceMap& references) const {
    archive.write(references.reference_id(topology_.get(), false));
}

void TopologyIP::post_load() {
    // Taken here and not in load, where the reference may still be waiting for its Topology.
    // release_source gives this use back.
    if (Topology* topology = topology_.get()) topology->add_use();
}

void TopologyIP::describe(uint32_t& kind, uint32_t& index_count) const {
    const Topology* topology = topology_.get();
    kind = topology != nullptr ? topology->kind() : 0;
    index_count = topology != nullptr ? topology->index_count() : 0;
}

void TopologyIP::produce(uint16_t* destination, uint32_t first, uint32_t count) {
    const Topology* topology = topology_.get();
    if (topology == nullptr) return;
    const std::vector<uint16_t>& indices = topology->indices();
    // Tested before the subtraction below, which would wrap to a huge unsigned value for a start
    // beyond the end.
    if (first >= indices.size()) return;
    // Of 10 indices, a request for 6 from index 8 on copies 2 and leaves the other 4 places of the
    // destination as they were.
    const size_t available = std::min<size_t>(count, indices.size() - first);
    std::copy_n(indices.begin() + first, available, destination);
}

bool TopologyIP::largest_index(uint16_t& largest) const {
    const Topology* topology = topology_.get();
    // A list shorter than its stated count has been discarded, and its maximum would say nothing
    // about the indices once described.
    if (topology == nullptr || topology->indices().size() != topology->index_count()) return false;
    const std::vector<uint16_t>& indices = topology->indices();
    largest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
    return true;
}

void TopologyIP::release_source() {
    if (Topology* topology = topology_.get()) topology->release_use();
}

}  // namespace kst
