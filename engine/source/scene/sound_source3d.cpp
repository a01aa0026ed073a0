/*
 * Gives Object3D a separate type identity, a clone of the matching type and a 72-byte record
 * trailer.
 */
#include "scene/sound_source3d.h"

#include <memory>

#include "utility/archive.h"

namespace kst {

// Answers true for its own id and for whatever Object3D accepts.
bool SoundSource3D::is_a(uint32_t type_id) const { return type_id == class_type_id || Object3D::is_a(type_id); }

uint32_t SoundSource3D::type_id() const { return class_type_id; }

Clonable* SoundSource3D::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    std::unique_ptr<SoundSource3D> copy(new SoundSource3D(*this));
    prepare_clone(*copy);
    return copy.release();
}

// Mirrors the order in save. Without consuming the trailer, the next read from the archive would
// start 72 bytes too early.
void SoundSource3D::load(Archive& archive, ReferenceMap& references) {
    Object3D::load(archive, references);
    uint8_t trailer[trailer_size];
    archive.read_exact(trailer, trailer_size);
}

void SoundSource3D::save(Archive& archive, ReferenceMap& references) const {
    Object3D::save(archive, references);
    const uint8_t trailer[trailer_size] = {};
    archive.checked_write(trailer, trailer_size);
}

}  // namespace kst
