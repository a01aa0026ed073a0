#pragma once

#include <cstdint>
#include <vector>

#include "core/vector_math.h"
#include "core/versioned_object.h"
#include "image/image_info.h"
#include "render/device_resource.h"
#include "render/render_type_ids.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"
#include "utility/waiting_fills.h"

namespace kst {

class ImageProducer;

// A device-side image that materials name in their slots. It holds no pixels: the device pulls them from the
// image producers it refers to (not owned; one the host deletes reads as none from then on). Deep copies share textures. The device hears of a texture's end
// from this base's destructor.
class Texture : public PersistentObject, public DeviceResource {
public:
    static constexpr uint32_t class_type_id = type_ids::texture;
    // The format of an image info that no producer has filled yet.
    static constexpr uint32_t unknown_format = 27;

    ~Texture() override;
    bool is_a(uint32_t type_id) const override;

    // The image's format and size; asks the producer when there is one.
    virtual const ImageInfo* image_info() = 0;

    // Nothing reads it.
    uint32_t texture_word = 0;

protected:
    Texture() = default;

    // The references a load still waits for; a reload drops them.
    WaitingFills waiting_fills_;
};

// One image. Record: two reserved words, the producer's reference id.
class SimpleTexture : public Texture {
public:
    static constexpr uint32_t class_type_id = type_ids::simple_texture;
    static PersistentObject* create() { return new SimpleTexture(nullptr); }

    explicit SimpleTexture(ImageProducer* producer);
    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // The cached info, unchanged, without a producer.
    const ImageInfo* image_info() override;

    KeptReference<ImageProducer> producer;
    ImageInfo info{unknown_format, 0, 0};
};

// Six faces. Record: two reserved words, the faces' reference ids in face order.
class CubicTexture : public Texture {
public:
    static constexpr uint32_t class_type_id = type_ids::cubic_texture;
    static constexpr uint32_t face_count = 6;
    static PersistentObject* create() { return new CubicTexture; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // That of face 0.
    const ImageInfo* image_info() override;

    KeptReference<ImageProducer> faces[face_count];
    ImageInfo info{unknown_format, 0, 0};
};

// Slices in order. Record: two reserved words, the slice count, the slices' reference ids.
class VolumetricTexture : public Texture {
public:
    static constexpr uint32_t class_type_id = type_ids::volumetric_texture;
    static PersistentObject* create() { return new VolumetricTexture; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // That of slice 0.
    const ImageInfo* image_info() override;

    std::vector<KeptReference<ImageProducer>> slices;
    ImageInfo info{unknown_format, 0, 0};
};

// A part of an atlas image: the parent texture holds the whole atlas. Record: two reserved words, the uv
// offset, the uv scale, the parent's reference id; the flags and the rotation are not stored. No factory
// creates one from a database.
class AtlasSubTexture : public Texture {
public:
    static constexpr uint32_t class_type_id = type_ids::atlas_sub_texture;

    AtlasSubTexture(Texture* parent, Vector2 uv_offset, Vector2 uv_scale, uint8_t tiled_u, uint8_t tiled_v,
                    uint32_t rotation)
        : parent(parent),
          uv_offset(uv_offset),
          uv_scale(uv_scale),
          tiled_u(tiled_u),
          tiled_v(tiled_v),
          rotation(rotation) {}
    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // The parent's: the whole atlas image. Null without a parent.
    const ImageInfo* image_info() override;

    KeptReference<Texture> parent;
    Vector2 uv_offset;
    Vector2 uv_scale;
    uint8_t tiled_u;
    uint8_t tiled_v;
    uint32_t rotation;
};

// An image whose content changes while the program runs; the version tells. Its record is its name.
class UpdatableTexture : public Texture, public VersionedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::updatable_texture;

    explicit UpdatableTexture(ImageProducer* producer);
    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    const ImageInfo* image_info() override;

    KeptReference<ImageProducer> producer;
    ImageInfo info{unknown_format, 0, 0};
    // Nothing reads it.
    uint8_t update_flag = 1;
};

}  // namespace kst
