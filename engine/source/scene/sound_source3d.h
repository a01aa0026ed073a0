#pragma once

#include <cstdint>

#include "scene/object3d.h"

namespace kst {

// A sound's place in the scene: an Object3D with a type of its own, so that object databases store sound
// sources and scripts see them as "<SoundSource3D>". It adds no data; its record ends in a fixed trailer.
class SoundSource3D : public script::ScriptBound<SoundSource3D, Object3D> {
public:
    static constexpr uint32_t class_type_id = type_ids::sound_source3d;
    static constexpr uint32_t script_type_key = type_ids::sound_source3d;
    static constexpr const char* script_type_name = "<SoundSource3D>";
    static constexpr const char* script_signature_name = "SoundSource3D";
    static void register_members(script::IdIndex& table) { add_script_members(table); }

    // The size of the record's trailer: a zero u32 marker and 32 + 36 reserved zero bytes.
    static constexpr uint32_t trailer_size = 72;

    SoundSource3D() = default;
    SoundSource3D(const SoundSource3D& other) : ScriptBound() { assign(other); }
    SoundSource3D& operator=(const SoundSource3D&) = delete;
    static PersistentObject* create() { return new SoundSource3D; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    Clonable* clone() const override;
    // Record: the Object3D record, then the trailer, which loading reads and ignores.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
};

}  // namespace kst
