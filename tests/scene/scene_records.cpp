/*
 * Builds expected records byte by byte and moves objects through in-memory archives, so that tests
 * can compare stored forms exactly. RecordBytes appends fields to one growing buffer. The save
 * helpers write an object or a database into an empty writable archive and copy its bytes out,
 * while the load helpers wrap given bytes in a read-only one. Passing the result of save_database
 * to load_database makes a full round trip.
 */
#include "scene_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "scene/scene_registration.h"
#include "utility/data_store.h"
#include "utility/object_database.h"
#include "utility/reference_map.h"

namespace kst::testing {

RecordBytes& RecordBytes::name(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return *this;
}

RecordBytes& RecordBytes::u8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

RecordBytes& RecordBytes::u32(uint32_t value) {
    // The lowest byte goes first whatever the byte order of the host: 0x01020304 is appended as 04
    // 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

RecordBytes& RecordBytes::f32(float value) {
    uint32_t bits = 0;
    // Copying the bits keeps the exact pattern of the float: 1.0f becomes 0x3F800000 and is stored
    // as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof(bits));
    return u32(bits);
}

RecordBytes& RecordBytes::floats(std::initializer_list<float> values) {
    for (float value : values) f32(value);
    return *this;
}

RecordBytes& RecordBytes::matrix(const Matrix4& value) {
    for (float element : value.m) f32(element);
    return *this;
}

RecordBytes& RecordBytes::bytes(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}

Archive archive_over(const Bytes& bytes, const std::string& name) {
    auto* store = new MemoryDataStore;
    store->resize(static_cast<uint32_t>(bytes.size()));
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(store->data(), bytes.data(), bytes.size());
    return Archive(name, store, 0, bytes.size(), false);
}

namespace {

Bytes bytes_of(const Archive& archive) {
    // The unchecked cast relies on an archive built over a MemoryDataStore, as both savers here
    // make it.
    const auto* store = static_cast<const MemoryDataStore*>(archive.store());
    return Bytes(store->data(), store->data() + archive.size());
}

}  // namespace

Bytes saved_record(const PersistentObject& object, ReferenceMap& references) {
    Archive archive("record", new MemoryDataStore, 0, 0, true);
    object.save(archive, references);
    return bytes_of(archive);
}

Bytes saved_record(const PersistentObject& object) {
    ReferenceMap references;
    return saved_record(object, references);
}

void load_record(PersistentObject& object, const Bytes& bytes) {
    Archive archive = archive_over(bytes);
    ReferenceMap references;
    object.load(archive, references);
    EXPECT_EQ(archive.position(), bytes.size()) << "the record was not read to its end";
}

SceneRegistry::SceneRegistry() { register_scene_persistent_types(registry); }

Bytes save_database(const std::vector<PersistentObject*>& objects) {
    ObjectDatabase database;
    database.objects() = objects;
    Archive archive("db", new MemoryDataStore, 0, 0, true);
    database.save_content(archive);
    return bytes_of(archive);
}

std::vector<std::unique_ptr<PersistentObject>> load_database(const Bytes& stream) {
    ObjectDatabase database;
    Archive archive = archive_over(stream, "db");
    database.load_content(archive);
    std::vector<std::unique_ptr<PersistentObject>> owned;
    // Each raw pointer gets its one owner here, before the local database goes out of scope.
    for (PersistentObject* object : database.objects()) owned.emplace_back(object);
    return owned;
}

}  // namespace kst::testing
