#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "utility/archive.h"
#include "utility/persistent_object.h"
#include "utility/persistent_type_registry.h"

namespace kst::testing {

using Bytes = std::vector<uint8_t>;

// A record laid out by hand, field by field, little-endian: what the stored form must be.
class RecordBytes {
public:
    RecordBytes& name(const std::string& text);
    RecordBytes& u8(uint8_t value);
    RecordBytes& u32(uint32_t value);
    RecordBytes& f32(float value);
    RecordBytes& floats(std::initializer_list<float> values);
    RecordBytes& matrix(const Matrix4& value);
    RecordBytes& bytes(const Bytes& more);
    const Bytes& get() const { return bytes_; }
    operator const Bytes&() const { return bytes_; }  // NOLINT: a record is its bytes

private:
    Bytes bytes_;
};

// The bytes in a read-only archive of exactly their size, as an object database hands a record to load.
Archive archive_over(const Bytes& bytes, const std::string& name = "record");
// What the object writes as its record (the references of one save; objects must already be registered
// when the record refers to them).
Bytes saved_record(const PersistentObject& object, ReferenceMap& references);
Bytes saved_record(const PersistentObject& object);
// Loads a record into the object with a fresh reference map; the whole record must be read.
void load_record(PersistentObject& object, const Bytes& bytes);

// The registry of a test with every scene class, and object databases through it.
class SceneRegistry {
public:
    SceneRegistry();
    PersistentTypeRegistry registry;
};

// Saves the objects as one object database and returns the stream.
Bytes save_database(const std::vector<PersistentObject*>& objects);
// Loads a stream; the caller owns the objects (deleted with the returned list).
std::vector<std::unique_ptr<PersistentObject>> load_database(const Bytes& stream);

}  // namespace kst::testing
