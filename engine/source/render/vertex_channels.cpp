/*
 * Measures vertex layouts and builds views through which the elements of a channel are read and
 * written. views_of describes channels that each lie in a block of their own, interleaved_views
 * channels that share one block; both give the same kind of view, so code using it need not know
 * the layout. Lookups by usage take the first match and answer with zeros when there is none.
 */
#include "render/vertex_channels.h"

#include <algorithm>

#include "render/geometry.h"

namespace kst {

namespace {

// Indexed by channel type.
constexpr uint32_t type_sizes[channel_type_count] = {0, 4, 8, 12, 16, 4, 4, 8, 12};

}  // namespace

uint32_t channel_type_size(uint32_t type) { return type < channel_type_count ? type_sizes[type] : 0; }

bool valid_channel_type(uint32_t type) { return type < channel_type_count; }

uint32_t channel_float_count(uint32_t type) {
    // Relies on float1 to float4 having consecutive numbers: float3 gives 3 - 1 + 1 = 3.
    return type >= channel_type::float1 && type <= channel_type::float4 ? type - channel_type::float1 + 1 : 0;
}

// Only the size decides, so bytes12 passes like float3 and float4, while float2 and bytes8 with
// their 8 bytes do not.
bool holds_positions(uint32_t type) { return channel_type_size(type) >= 3 * sizeof(float); }

uint32_t vertex_size_of(const VertexChannels& channels) {
    uint32_t size = 0;
    for (const VertexChannel& channel : channels) size += channel_type_size(channel.type);
    return size;
}

bool has_usage(const VertexChannels& channels, uint32_t usage) {
    return std::any_of(channels.begin(), channels.end(), [usage](const VertexChannel& c) { return c.usage == usage; });
}

VertexChannel find_channel(const VertexChannels& channels, uint32_t usage) {
    const auto found =
        std::find_if(channels.begin(), channels.end(), [usage](const VertexChannel& c) { return c.usage == usage; });
    return found == channels.end() ? VertexChannel{} : *found;
}

VertexChannelView VertexChannelView::advanced(uint32_t n) const {
    VertexChannelView copy = *this;
    if (n == 0) return copy;
    // Clamping keeps the count from wrapping below zero. With 10 elements of stride 12, n = 4
    // leaves 6 and moves the base by 48 bytes; n = 15 moves it by 120 and leaves none.
    const uint32_t step = std::min(n, count);
    copy.count = count - step;
    if (copy.base != nullptr) copy.base += size_t(stride) * step;
    return copy;
}

VertexChannelView VertexChannelViews::find(uint32_t usage) const {
    for (const VertexChannelView& view : views) {
        if (view.usage == usage) return view.advanced(first);
    }
    return {};
}

// Ignores `first`, so it can be true for a usage whose view from find has no elements left.
bool VertexChannelViews::has(uint32_t usage) const {
    return std::any_of(views.begin(), views.end(), [usage](const VertexChannelView& v) { return v.usage == usage; });
}

VertexChannelView VertexChannelViews::positions() const {
    const VertexChannelView view = find(channel_usage::position);
    return holds_positions(view.type) ? view : VertexChannelView{};
}

VertexChannelViews views_of(const Geometry& geometry) {
    VertexChannelViews result;
    if (geometry.bytes() == nullptr) return result;
    for (size_t c = 0; c < geometry.channels().size(); ++c) {
        const VertexChannel& channel = geometry.channels()[c];
        // Each channel is packed in its own block, so the offset is 0 and the stride is the
        // element size. A view has one writable pointer for reading and writing alike, hence the
        // cast.
        result.views.push_back({0, channel_type_size(channel.type), geometry.vertex_count(),
                                const_cast<uint8_t*>(geometry.channel_data(uint32_t(c))), channel.type, channel.usage,
                                false});
    }
    return result;
}

VertexChannelViews interleaved_views(const VertexChannels& channels, uint8_t* base, uint32_t vertex_count) {
    VertexChannelViews result;
    const uint32_t stride = vertex_size_of(channels);
    uint32_t offset = 0;
    for (const VertexChannel& channel : channels) {
        // All views share base and stride and differ in offset: float3, float3 and float2 lie at
        // 0, 12 and 24 with a stride of 32.
        result.views.push_back({offset, stride, vertex_count, base, channel.type, channel.usage, false});
        offset += channel_type_size(channel.type);
    }
    return result;
}

// Each side steps by its own stride, so this also converts between separate and interleaved
// layouts. Neither view's count is checked: both must hold `count` elements of at least
// element_size bytes, and the elements copied must not overlap.
void copy_elements(const VertexChannelView& from, const VertexChannelView& to, uint32_t count, uint32_t element_size) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(to.element(i), from.element(i), element_size);
}

}  // namespace kst
