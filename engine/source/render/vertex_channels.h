#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kst {

class Geometry;

// One channel of a vertex: what its elements are (type) and what they mean (usage). 8 bytes in memory and in
// records.
struct VertexChannel {
    uint32_t type = 0;
    uint32_t usage = 0;
    bool operator==(const VertexChannel&) const = default;
};
static_assert(sizeof(VertexChannel) == 8);
using VertexChannels = std::vector<VertexChannel>;

// What one element of a channel is; records store these numbers.
namespace channel_type {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t float1 = 1;
inline constexpr uint32_t float2 = 2;
inline constexpr uint32_t float3 = 3;
inline constexpr uint32_t float4 = 4;
inline constexpr uint32_t packed_colour = 5;
// Elements whose meaning only the device knows.
inline constexpr uint32_t bytes4 = 6;
inline constexpr uint32_t bytes8 = 7;
inline constexpr uint32_t bytes12 = 8;
}  // namespace channel_type
inline constexpr uint32_t channel_type_count = channel_type::bytes12 + 1;
// Usages the render data reads.
namespace channel_usage {
inline constexpr uint32_t position = 1;
inline constexpr uint32_t normal = 2;
inline constexpr uint32_t colour = 5;
inline constexpr uint32_t texture_coordinates = 7;  // set n is 7 + n
inline constexpr uint32_t bone_indices = 15;
inline constexpr uint32_t bone_indices2 = 16;
inline constexpr uint32_t blend_weights = 17;
inline constexpr uint32_t blend_weights2 = 18;
inline constexpr uint32_t tangent_u = 20;
inline constexpr uint32_t tangent_v = 21;
}  // namespace channel_usage

// Bytes of one element of a channel type; 0 for a type without a size (none, or not below channel_type_count).
uint32_t channel_type_size(uint32_t type);
bool valid_channel_type(uint32_t type);
// How many floats an element of the type holds: 1 to 4 for float1 to float4, 0 for every other type.
uint32_t channel_float_count(uint32_t type);
// Whether a position channel of the type can be read: each element holds the three floats read from it.
bool holds_positions(uint32_t type);
// The sum of the element sizes of the channels: the bytes of one vertex.
uint32_t vertex_size_of(const VertexChannels& channels);
bool has_usage(const VertexChannels& channels, uint32_t usage);
// The first channel of the usage; a channel of zeros when there is none.
VertexChannel find_channel(const VertexChannels& channels, uint32_t usage);

// Where the elements of one channel lie: element i at base + offset + stride * i. Does not own its bytes.
struct VertexChannelView {
    uint32_t offset = 0;
    uint32_t stride = 0;
    uint32_t count = 0;
    uint8_t* base = nullptr;
    uint32_t type = 0;
    uint32_t usage = 0;
    bool flag = false;

    // Type 0 and usage 0 mark a channel that was not found.
    bool present() const { return type != 0 || usage != 0; }
    uint8_t* element(uint32_t index) const { return base + offset + size_t(stride) * index; }
    // A copy that starts n elements later (n of 0 gives an unchanged copy; past the end, an empty one).
    VertexChannelView advanced(uint32_t n) const;

    // Elements are copied, never addressed in place: channels need not be aligned.
    template <class T>
    T get(uint32_t index) const {
        T value;
        std::memcpy(&value, element(index), sizeof(T));
        return value;
    }
    template <class T>
    void set(uint32_t index, const T& value) const {
        std::memcpy(element(index), &value, sizeof(T));
    }
};

// The channels of a block of vertices. `first` shifts every channel that find hands out.
struct VertexChannelViews {
    std::vector<VertexChannelView> views;
    uint32_t first = 0;

    // The first view of that usage, advanced by `first`; a view of zeros when there is none.
    VertexChannelView find(uint32_t usage) const;
    bool has(uint32_t usage) const;
    // The position channel as find gives it when holds_positions accepts its type; a view of zeros (no
    // positions) for a narrower channel, which is then never read.
    VertexChannelView positions() const;
};

// One view per channel of a Geometry's channel blocks (none over a Geometry without bytes).
VertexChannelViews views_of(const Geometry& geometry);
// One view per channel of interleaved vertices at `base`, as producers write them.
VertexChannelViews interleaved_views(const VertexChannels& channels, uint8_t* base, uint32_t vertex_count);

// Copies `count` elements of one size from one channel to another.
void copy_elements(const VertexChannelView& from, const VertexChannelView& to, uint32_t count, uint32_t element_size);

}  // namespace kst
