/*
 * Draws the checker in memory at the requested size, then hands it over as it is or through the
 * converter, depending on the requested format. No file is opened or read.
 */
#include "image/checker_texture_producer.h"

#include <vector>

#include "image/pixel_format.h"

namespace kst {

bool CheckerTextureProducer::is_a(uint32_t id) const { return id == class_type_id || ImageParser::is_a(id); }

uint32_t CheckerTextureProducer::type_id() const { return class_type_id; }

ImageInfo CheckerTextureProducer::image_info() const { return ImageInfo{pixel_format::x8r8g8b8, 8, 8}; }

void CheckerTextureProducer::read_into(const ImageReadTarget& target, const ImageInfo& requested) {
    const uint32_t w = requested.width, h = requested.height;
    if (w == 0 || h == 0) return;
    check_buffer_size(image_bytes(pixel_format::x8r8g8b8, w, h));
    // Halves round down, so at width 5 columns 0 and 1 are left and 2 to 4 right. At 1 x 1 both
    // halves are 0 and the pixel is yellow.
    const uint32_t half_w = w / 2, half_h = h / 2;
    std::vector<uint8_t> image(size_t{w} * h * 4);
    uint8_t* out = image.data();
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x, out += 4) {
            const bool first = (x < half_w && y < half_h) || (x >= half_w && y >= half_h);
            const uint32_t value = first ? yellow : blue;
            // Lowest byte first whatever the host's byte order: yellow is stored as 00 FF FF 00.
            out[0] = static_cast<uint8_t>(value);
            out[1] = static_cast<uint8_t>(value >> 8);
            out[2] = static_cast<uint8_t>(value >> 16);
            out[3] = static_cast<uint8_t>(value >> 24);
        }
    }
    // Formats 10 and 11 take the words as they are, so format 11 sees alpha 0.
    if (requested.format == pixel_format::x8r8g8b8 || requested.format == pixel_format::a8r8g8b8) {
        deliver_copy(target, image.data(), image.size());
    } else {
        deliver_converted(target, image, pixel_format::x8r8g8b8, requested);
    }
}

}  // namespace kst
