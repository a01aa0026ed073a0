#pragma once

#include <cstdint>

#include "image/image_producer.h"

namespace kst {

// The image that stands in for a texture file that cannot be found: a yellow and blue checker of four
// quadrants, drawn at whatever size is asked for.
class CheckerTextureProducer : public ImageParser {
public:
    static constexpr uint32_t class_type_id = 0x3ECA1DDA;
    static constexpr uint32_t yellow = 0x00FFFF00;
    static constexpr uint32_t blue = 0x000000FF;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    bool producer_flag() const override { return false; }
    // 8 x 8 in format 10.
    ImageInfo image_info() const override;
    uint32_t level_count() const override { return 1; }

protected:
    void read_into(const ImageReadTarget& target, const ImageInfo& requested) override;
};

}  // namespace kst
