#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "tool/image/image_formats.h"

namespace sheetcook {

struct TextureInfo;

// A text that the copies of a record share: a set's category reaches every texture of the set, and every copy the
// packing passes make of a texture, without being copied for each.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text)  // NOLINT: a text is taken where one is given
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT

    const std::string& str() const { return text_ ? *text_ : empty_text(); }
    operator const std::string&() const { return str(); }  // NOLINT
    bool empty() const { return str().empty(); }

    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    static const std::string& empty_text() {
        static const std::string empty;
        return empty;
    }

    std::shared_ptr<const std::string> text_;
};

// One texture as a set uses it. A value record: sets, insertion passes and placements all hold copies.
struct TextureRef {
    int32_t forced_width = -1;  // resize target; 0 or less means the image's own size
    int32_t forced_height = -1;
    int32_t pad_texels_u = 0;  // pad texels left and right of the texture
    int32_t pad_texels_v = 0;  // pad texels above and below the texture
    int32_t rotation = 0;      // quarter turns in degrees: 0, 90, 180 or 270
    MipFilter mip_filter = MipFilter::KAISER_GAMMA;
    SharedText category;
    std::string rename_to;        // output name; empty when not given
    TextureInfo* info = nullptr;  // owned by the texture index, which outlives every reference
    float texel_offset = 0.5f;
};

}  // namespace sheetcook
