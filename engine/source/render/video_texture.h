#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/matrix.h"
#include "core/singleton.h"
#include "core/versioned_object.h"
#include "render/texture.h"
#include "utility/kept_reference.h"

namespace kst {

class Object3D;
class RenderDevice;

// A texture that shows a video: the pixels (width x height x 4 bytes, format 10) are filled from the video
// source outside the engine, and the version rises with every video assigned. Video textures live in the
// process-wide VideoTexturePool, which must exist while they do; they cannot be stored.
class VideoTexture : public Texture, public VersionedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::video_texture;
    static constexpr uint32_t pixel_format = 10;

    // A texture of a negative or zero size holds no pixels. The pool never hands out one of negative size; one
    // of zero size it does.
    VideoTexture(int32_t width, int32_t height);
    // A 1 x 1 texture showing the video.
    explicit VideoTexture(void* video);
    ~VideoTexture() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Both throw: a video texture has no record.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    const ImageInfo* image_info() override { return &info_; }

    // A video on a texture of negative size throws, keeping the video; a null video only clears it.
    void set_video(void* video);
    void* video() const { return video_; }
    int32_t width() const { return int32_t(info_.width); }
    int32_t height() const { return int32_t(info_.height); }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    // Removes the first occurrence of the object from `objects`. Both drop the entries of deleted objects, so
    // that what is held follows the live objects.
    void remove_value(Object3D* object);
    // Of the objects, the one whose device transform lies nearest: the output of the device's
    // object_transform for its world matrix with normalised axes. The identity without objects or device.
    Matrix4 nearest_object_transform();

    // Set by the device and the video source outside the engine; not owned. An object the host deletes while
    // listed reads as none until dropped.
    RenderDevice* device = nullptr;
    std::vector<KeptReference<Object3D>> objects;

private:
    void drop_gone_objects();

    ImageInfo info_;
    void* video_ = nullptr;
    std::vector<uint8_t> pixels_;
};

// The process-wide pool of video textures: every video texture, and those free to take a video. The
// textures that load creates belong to the pool and go with it. A second pool, and asking for the pool while
// none lives, stop the process.
class VideoTexturePool : public Singleton<VideoTexturePool> {
public:
    VideoTexturePool() = default;
    ~VideoTexturePool();
    VideoTexturePool(const VideoTexturePool&) = delete;
    VideoTexturePool& operator=(const VideoTexturePool&) = delete;

    // Creates a free texture for every element below the document's root that has both "size_x" and
    // "size_y", and tells the device of each. A missing file does nothing. A side over the image readers' limit,
    // or buffers over their one-buffer limit in all, throw std::runtime_error naming the document and the entry,
    // and no texture is made. Needs the render system.
    void load(const std::string& path);
    // The smallest free texture of non-negative size takes the video and leaves the free set; null when none.
    VideoTexture* acquire(void* video);
    // The texture drops its video and is free again.
    void release(VideoTexture* texture);
    void set_hold();
    void clear_hold();
    bool hold() const { return hold_; }

    size_t texture_count() const { return all_.size(); }
    size_t free_count() const { return free_.size(); }
    // The free textures that acquire has looked at in this process, so that tests and benchmarks can see that
    // it looks at one, however many are free.
    static uint64_t textures_examined() noexcept;

private:
    friend class VideoTexture;

    void add_free(VideoTexture* texture);
    void remove_free(VideoTexture* texture);

    std::set<VideoTexture*> all_;
    std::set<VideoTexture*> free_;
    // The free textures of non-negative size by area, then address: acquire takes the first.
    std::set<std::pair<int64_t, VideoTexture*>> free_by_area_;
    std::vector<std::unique_ptr<VideoTexture>> owned_;
    bool hold_ = false;
};

}  // namespace kst
