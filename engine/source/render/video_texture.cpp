/*
 * Keeps textures with a pixel buffer that a video can be attached to, and the pool that lends them
 * out. The pool's load makes textures of the sizes listed in an XML document and marks them free;
 * acquire attaches a video to the smallest free one and takes it off the free sets, and release
 * detaches the video and puts the texture back. Every texture enters itself in the pool when
 * constructed and leaves it when destroyed, whoever made it.
 */
#include "render/video_texture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image_limits.h"
#include "platform/recursive_lock.h"
#include "render/api/device_holder.h"
#include "render/api/render_device.h"
#include "scene/object3d.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace kst {

namespace {

uint64_t examined_count = 0;

// Textures of negative size are never handed out.
bool takes_videos(const VideoTexture& texture) { return texture.width() >= 0 && texture.height() >= 0; }

// Widened before multiplying: 65536 x 65536 would not fit in 32 bits.
int64_t area_of(const VideoTexture& texture) { return int64_t(texture.width()) * texture.height(); }

// Four bytes a pixel, so 640 x 480 takes 1228800. Sizes of zero or less give an empty buffer
// instead of a negative number turned into a huge size_t.
size_t pixel_bytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return size_t(width) * size_t(height) * 4;
}

}  // namespace

VideoTexture::VideoTexture(int32_t width, int32_t height)
    : VersionedObject(1), info_{pixel_format, uint32_t(width), uint32_t(height)}, pixels_(pixel_bytes(width, height)) {
    VideoTexturePool::instance()->all_.insert(this);
}

VideoTexture::VideoTexture(void* video) : VideoTexture(1, 1) { video_ = video; }

VideoTexture::~VideoTexture() {
    // The pool may already be gone, hence try_instance. remove_free works out the area from the
    // texture's size, so it has to run while the members still exist.
    if (VideoTexturePool* pool = VideoTexturePool::try_instance()) {
        pool->all_.erase(this);
        pool->remove_free(this);
    }
}

bool VideoTexture::is_a(uint32_t type_id) const { return type_id == class_type_id || Texture::is_a(type_id); }
uint32_t VideoTexture::type_id() const { return class_type_id; }

void VideoTexture::load(Archive&, ReferenceMap&) { throw std::runtime_error("VideoTexture::load() not implemented"); }

void VideoTexture::save(Archive&, ReferenceMap&) const {
    throw std::runtime_error("VideoTexture::save() not implemented");
}

void VideoTexture::set_video(void* video) {
    video_ = video;
    // Detaching a video ends here and leaves the version as it is; only a new video raises it.
    if (video == nullptr) return;
    if (width() < 0 || height() < 0) {
        throw std::runtime_error("[VideoTexture] Attempt to assign video of incompatible size to VideoTexture");
    }
    increment_version();
}

void VideoTexture::drop_gone_objects() {
    objects.erase(std::remove(objects.begin(), objects.end(), nullptr), objects.end());
}

// Removes the first match only, so an object listed twice stays listed once. Gone objects are
// dropped first, so a null argument finds nothing.
void VideoTexture::remove_value(Object3D* object) {
    drop_gone_objects();
    const auto it = std::find_if(objects.begin(), objects.end(),
                                 [object](const KeptReference<Object3D>& listed) { return listed.get() == object; });
    if (it != objects.end()) objects.erase(it);
}

Matrix4 VideoTexture::nearest_object_transform() {
    // The loop below dereferences every entry, so references to deleted objects must go first.
    drop_gone_objects();
    Matrix4 result = Matrix4::identity();
    if (device == nullptr) return result;
    // A squared distance: an object whose transform lies 1e9 or more units out is never chosen,
    // and the identity stays if no other is nearer.
    float best = 1e18f;
    for (const Object3D* object : objects) {
        Matrix4 axes = object->world;
        // Takes the scale out of the three axis rows and leaves the translation alone: (0, 0, 5)
        // becomes (0, 0, 1). A row of almost no length becomes zero, which avoids a division by 0.
        for (int row = 0; row < 3; ++row) {
            float* r = axes.m + row * 4;
            const float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            const float scale = length < 0.0001f ? 0.0f : 1.0f / length;
            for (int k = 0; k < 3; ++k) r[k] *= scale;
        }
        Matrix4 output = Matrix4::identity();
        device->object_transform(&output, &axes);
        // Squares are enough to compare distances: a translation of (3, 0, 4) measures 25.
        const float measure = output.m[12] * output.m[12] + output.m[13] * output.m[13] + output.m[14] * output.m[14];
        if (measure < best) {
            best = measure;
            result = output;
        }
    }
    return result;
}

// Cleared in the body, while all members are alive: a dying texture erases itself from the pool's
// sets if try_instance still finds the pool.
VideoTexturePool::~VideoTexturePool() {
    // The textures the pool made leave the sets as they go.
    owned_.clear();
}

void VideoTexturePool::load(const std::string& path) {
    RenderDeviceHolder* holder = RenderDeviceHolder::try_instance();
    if (holder == nullptr) platform::fatal_stop("Video textures were loaded while no render system exists");
    if (!VirtualFileSystem::instance()->exists(path)) return;
    XMLDocument document;
    if (!document.load(path)) return;
    const script::idstring size_x("size_x");
    const script::idstring size_y("size_y");
    // The sizes come from a file: every entry is held to the limits of the image readers, and the document's
    // buffers together to that of one buffer, before any texture is made. A document that asks for more makes
    // none.
    struct Size {
        int width;
        int height;
    };
    std::vector<Size> sizes;
    uint64_t total_bytes = 0;
    uint32_t entry = 0;
    for (auto child = document.begin(XMLNode::ELEMENT); child != document.end(); ++child) {
        // Counted before an entry without both sizes is skipped, so the error names the element's
        // position in the document.
        ++entry;
        int width = 0;
        int height = 0;
        if (!child->get_int_parameter(width, size_x) || !child->get_int_parameter(height, size_y)) continue;
        const uint64_t bytes = pixel_bytes(width, height);
        total_bytes += bytes;
        // The sign is tested first because a negative side would turn into a huge unsigned one.
        // Negative sizes pass, add no bytes and still become textures, but add_free keeps them out
        // of the set acquire chooses from.
        if ((width > 0 && uint32_t(width) > image_limits::max_side) ||
            (height > 0 && uint32_t(height) > image_limits::max_side) || total_bytes > image_limits::max_buffer_bytes) {
            throw std::runtime_error(path + ": entry " + std::to_string(entry) + " <" + child->name() +
                                     "> asks for a video texture of " + std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels; video textures may have up to " +
                                     std::to_string(image_limits::max_side) + " pixels a side and " +
                                     std::to_string(image_limits::max_buffer_bytes) + " bytes in all");
        }
        sizes.push_back({width, height});
    }
    for (const Size& size : sizes) {
        owned_.push_back(std::make_unique<VideoTexture>(size.width, size.height));
        VideoTexture* texture = owned_.back().get();
        holder->video_texture_added(texture);
        add_free(texture);
    }
}

uint64_t VideoTexturePool::textures_examined() noexcept { return examined_count; }

// free_ holds every free texture, free_by_area_ only those that may be handed out.
void VideoTexturePool::add_free(VideoTexture* texture) {
    free_.insert(texture);
    if (takes_videos(*texture)) free_by_area_.insert({area_of(*texture), texture});
}

// The key is computed anew from the size, so a texture's size must not change while it is free, or
// its entry would not be found. A texture that is not free is left alone.
void VideoTexturePool::remove_free(VideoTexture* texture) {
    if (free_.erase(texture) != 0 && takes_videos(*texture)) free_by_area_.erase({area_of(*texture), texture});
}

VideoTexture* VideoTexturePool::acquire(void* video) {
    // The smallest area, the lowest address among equal ones; areas from 2^31 - 1 up are never handed out.
    if (free_by_area_.empty()) return nullptr;
    ++examined_count;
    // The pair is copied, so `chosen` stays valid after remove_free erases the entry. A free 256 x
    // 256 texture (65536) comes before one of 640 x 480 (307200).
    const auto [area, chosen] = *free_by_area_.begin();
    // The set is ordered by area, so when the first is too large all the others are too.
    if (area >= 2147483647) return nullptr;
    chosen->set_video(video);
    remove_free(chosen);
    return chosen;
}

// Does not ask whether the pool made the texture: whatever is passed becomes free to acquire.
// Releasing one that is already free changes neither set.
void VideoTexturePool::release(VideoTexture* texture) {
    texture->set_video(nullptr);
    add_free(texture);
}

void VideoTexturePool::set_hold() { hold_ = true; }

void VideoTexturePool::clear_hold() { hold_ = false; }

}  // namespace kst
