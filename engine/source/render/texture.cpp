/*
 * Saves textures to archives, restores them and reports the format and size of their images. A
 * texture owns no image: each class refers to image producers or, for an atlas part, to another
 * texture, and answers image_info by passing the question on. Where a class has its own load and
 * save, both start with two reserved words and must keep the same field order. UpdatableTexture
 * defines neither and leaves them to its base.
 */
#include "render/texture.h"

#include "image/image_producer.h"
#include "render/api/device_holder.h"
#include "scene/record_arrays.h"
#include "utility/archive.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

void write_reserved(Archive& archive) {
    archive.write(uint32_t(0));
    archive.write(uint32_t(0));
}

// Must consume exactly what write_reserved writes, or the ids after it would be read from the
// wrong place. The values are dropped.
void skip_reserved(Archive& archive) {
    uint32_t reserved = 0;
    archive.read(reserved);
    archive.read(reserved);
}

// A producer is stored by the persistent object it is part of; one that is not persistent is stored as none.
void write_producer(Archive& archive, ReferenceMap& references, const ImageProducer* producer) {
    archive.write(references.reference_id(dynamic_cast<const PersistentObject*>(producer), false));
}

// The producer is asked on each call and fills the texture's own info. Without a producer the info
// keeps its last content, so the result is never null, and it points into the texture.
const ImageInfo* cached_info(ImageInfo& cache, const ImageProducer* producer) {
    if (producer != nullptr) producer->info(cache);
    return &cache;
}

}  // namespace

Texture::~Texture() {
    // A texture may outlive the holder, hence try_instance. The derived part is already destroyed
    // here, so a virtual call on this pointer would no longer reach it.
    if (RenderDeviceHolder* holder = RenderDeviceHolder::try_instance()) holder->texture_destroyed(this);
}

bool Texture::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

SimpleTexture::SimpleTexture(ImageProducer* producer) : producer(producer) {}

bool SimpleTexture::is_a(uint32_t type_id) const { return type_id == class_type_id || Texture::is_a(type_id); }
uint32_t SimpleTexture::type_id() const { return class_type_id; }

void SimpleTexture::load(Archive& archive, ReferenceMap& references) {
    skip_reserved(archive);
    // A fill still waiting from an earlier load could otherwise overwrite the reference read now.
    waiting_fills_.drop();
    read_reference(archive, references, waiting_fills_, producer);
}

void SimpleTexture::save(Archive& archive, ReferenceMap& references) const {
    write_reserved(archive);
    write_producer(archive, references, producer);
}

const ImageInfo* SimpleTexture::image_info() { return cached_info(info, producer); }

bool CubicTexture::is_a(uint32_t type_id) const { return type_id == class_type_id || Texture::is_a(type_id); }
uint32_t CubicTexture::type_id() const { return class_type_id; }

void CubicTexture::load(Archive& archive, ReferenceMap& references) {
    skip_reserved(archive);
    waiting_fills_.drop();
    for (KeptReference<ImageProducer>& face : faces) read_reference(archive, references, waiting_fills_, face);
}

void CubicTexture::save(Archive& archive, ReferenceMap& references) const {
    write_reserved(archive);
    // Empty faces are written too: load reads one id for each of the six and puts it back by
    // position.
    for (const ImageProducer* face : faces) write_producer(archive, references, face);
}

const ImageInfo* CubicTexture::image_info() { return cached_info(info, faces[0]); }

bool VolumetricTexture::is_a(uint32_t type_id) const { return type_id == class_type_id || Texture::is_a(type_id); }
uint32_t VolumetricTexture::type_id() const { return class_type_id; }

void VolumetricTexture::load(Archive& archive, ReferenceMap& references) {
    skip_reserved(archive);
    read_reference_list(archive, references, waiting_fills_, slices);
}

void VolumetricTexture::save(Archive& archive, ReferenceMap& references) const {
    write_reserved(archive);
    // The count tells a reader how many ids follow: three slices give 0, 0, 3 and then three ids.
    archive.write(uint32_t(slices.size()));
    for (const ImageProducer* slice : slices) write_producer(archive, references, slice);
}

const ImageInfo* VolumetricTexture::image_info() {
    return cached_info(info, slices.empty() ? nullptr : slices.front());
}

bool AtlasSubTexture::is_a(uint32_t type_id) const { return type_id == class_type_id || Texture::is_a(type_id); }
uint32_t AtlasSubTexture::type_id() const { return class_type_id; }

void AtlasSubTexture::load(Archive& archive, ReferenceMap& references) {
    skip_reserved(archive);
    archive.read(uv_offset);
    archive.read(uv_scale);
    waiting_fills_.drop();
    read_reference(archive, references, waiting_fills_, parent);
}

void AtlasSubTexture::save(Archive& archive, ReferenceMap& references) const {
    write_reserved(archive);
    archive.write(uv_offset);
    archive.write(uv_scale);
    archive.write(references.reference_id(parent, false));
}

const ImageInfo* AtlasSubTexture::image_info() {
    // Parts of parts are walked in a loop, however long the chain; one that comes back to a part has no image.
    AtlasSubTexture* slow = this;
    // In each round fast takes two links and slow one, so on a closed chain they meet. With A and
    // B as each other's parent, round one leaves fast on A and slow on B; round two brings both to
    // A, and the result is null.
    AtlasSubTexture* fast = this;
    for (;;) {
        for (int step = 0; step < 2; ++step) {
            Texture* const next = fast->parent;
            if (next == nullptr) return nullptr;
            auto* const part = dynamic_cast<AtlasSubTexture*>(next);
            // The first texture that is not an atlas part ends the walk and answers for the whole
            // chain.
            if (part == nullptr) return next->image_info();
            fast = part;
        }
        // No check is needed: fast has already passed this link and found an atlas part behind it.
        slow = static_cast<AtlasSubTexture*>(static_cast<Texture*>(slow->parent));
        if (slow == fast) return nullptr;
    }
}

UpdatableTexture::UpdatableTexture(ImageProducer* producer) : VersionedObject(1), producer(producer) {}

bool UpdatableTexture::is_a(uint32_t type_id) const { return type_id == class_type_id || Texture::is_a(type_id); }
uint32_t UpdatableTexture::type_id() const { return class_type_id; }

const ImageInfo* UpdatableTexture::image_info() { return cached_info(info, producer); }

}  // namespace kst
