#include "scene/color.h"

namespace kst {

namespace {

uint32_t channel_byte(float value) {
    // Written so that a NaN fails both tests and lands on 0: the conversion to an integer is then defined.
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<uint32_t>(value * 255.0f);
}

}  // namespace

uint32_t Color::to_argb(const Color& color) {
    return channel_byte(color.a) << 24 | channel_byte(color.r) << 16 | channel_byte(color.g) << 8 |
           channel_byte(color.b);
}

}  // namespace kst
