#pragma once

#include <cstdint>
#include <ostream>

#include "scene/controller.h"
#include "scene/key_track.h"
#include "utility/archive.h"

namespace kst {

// The two shapes every controller with data of its own takes: a constant value, or a key track whose
// bracket around a time an interpolation turns into the value.

// A constant value; its record is the value after the name.
template <class Derived, class Level, uint32_t Id>
class ConstController : public ControllerClass<Derived, Level, Id> {
public:
    using value_type = typename Level::value_type;

    value_type value{};

    ConstController() = default;
    explicit ConstController(const value_type& initial) : value(initial) {}

    void evaluate(float /*time*/, value_type& out) override { out = value; }

    void load(Archive& archive, ReferenceMap& references) override {
        PersistentObject::load(archive, references);
        archive.read(value);
    }
    void save(Archive& archive, ReferenceMap& references) const override {
        PersistentObject::save(archive, references);
        archive.write(value);
    }
    std::ostream& print(std::ostream& out) const override {
        out << Derived::class_name << ' ';
        return write_value(out, value);
    }
    uint32_t memory_size() const override { return Derived::memory_bytes; }
};

// A key track. Interpolation::value(bracket, out) writes the value of a bracket; the record is the track's.
template <class Derived, class Level, class Key, uint32_t Id, class Interpolation>
class KeyframeController : public ControllerClass<Derived, Level, Id> {
public:
    using value_type = typename Level::value_type;
    using key_type = Key;

    KeyTrack<Key> track;

    void evaluate(float time, value_type& out) override { value_at(time, out); }
    float start_time() const override { return track.start; }
    float end_time() const override { return track.end; }

    void load(Archive& archive, ReferenceMap& references) override {
        PersistentObject::load(archive, references);
        track.load(archive);
    }
    void save(Archive& archive, ReferenceMap& references) const override {
        PersistentObject::save(archive, references);
        track.save(archive);
    }
    uint32_t memory_size() const override {
        return 12u + static_cast<uint32_t>(track.key_count()) * static_cast<uint32_t>(sizeof(Key));
    }

protected:
    // Whether the track gave a value.
    bool value_at(float time, value_type& out) {
        typename KeyTrack<Key>::Bracket bracket;
        if (!track.find_bracket(time, bracket)) return false;
        Interpolation::value(bracket, out);
        return true;
    }
    // The class name on a line, then "t: " time " cp: " value on a line per key.
    std::ostream& print_keys(std::ostream& out) const {
        out << Derived::class_name << std::endl;
        track.for_each_key([&out](const Key& key) {
            out << "t: " << key.time << " cp: ";
            write_value(out, Derived::key_value(key)) << std::endl;
        });
        return out;
    }
    static const value_type& key_value(const Key& key) { return key.value; }
};

}  // namespace kst
