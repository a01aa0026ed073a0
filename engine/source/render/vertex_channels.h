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

// Channel types: 0 none, 1 to 4 one to four floats, 5 a packed colour, 6 to 8 elements of 4, 8 and 12 bytes.
inline constexpr uint32_t channel_type_count = 9;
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

// Bytes of one element of a channel type; the type must be below channel_type_count.
uint32_t channel_type_size(uint32_t type);
bool valid_channel_type(uint32_t type);
// The sum of the element sizes of the channels: the bytes of one vertex.
uint32_t vertex_size_of(const VertexChannels& channels);
bool has_usage(const VertexChannels& channels, uint32_t usage);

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
};

// One view per channel of a Geometry's channel blocks (none over a Geometry without bytes).
VertexChannelViews views_of(const Geometry& geometry);
// One view per channel of interleaved vertices at `base`, as producers write them.
VertexChannelViews interleaved_views(const VertexChannels& channels, uint8_t* base, uint32_t vertex_count);

// Copies `count` elements of one size from one channel to another.
void copy_elements(const VertexChannelView& from, const VertexChannelView& to, uint32_t count, uint32_t element_size);

}  // namespace kst
