/*
 * Builds a vertex stream from a source geometry and its triangles, with remapped texture
 * coordinates and computed normals, or normals and tangents. The shared path is produce: it asks
 * the subclass for the layout, lets compute fill the derived channels, applies the remaps, copies
 * the remaining channels and delivers the requested range. The work covers all vertices even for a
 * partial request, because a vertex's result depends on every triangle that touches it. Ranges in
 * uv_remap_groups must follow the order of the topology's index list.
 */
#include "render/normal_producers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/vector_math.h"
#include "render/derived_vertices.h"
#include "render/geometry.h"
#include "utility/archive.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

struct UV {
    float u;
    float v;
};

// The triangle passes add into these channels, so they have to start from zero. An absent channel
// is ignored.
void zero_channel(const VertexChannelView& view, uint32_t count) {
    if (!view.present()) return;
    for (uint32_t i = 0; i < count; ++i) view.set(i, Vector3{});
}

// Rotates, wraps and scales the coordinates of one triangle.
void remap_triangle(UV (&uv)[3], const UVRemap& remap) {
    for (int k = 0; k < 3; ++k) {
        // A copy, since each rotated component is made from the other one. At 90, (0.25, -0.5)
        // becomes (0.5, 0.25); a rotation other than the three listed leaves the pair as it is.
        const UV c = uv[k];
        if (remap.rotation == 90) uv[k] = {-c.v, c.u};
        if (remap.rotation == 180) uv[k] = {-c.u, -c.v};
        if (remap.rotation == 270) uv[k] = {c.v, -c.u};
    }
    if (!remap.tiled_u) {
        // The whole triangle moves by one whole number, which keeps its corners together; wrapping
        // each corner alone could tear it. A second shift by the mean centres a wide triangle
        // before clamping: 0.5, 1.5, 2.5 has mean 1.5, shifts by 1 and ends as 0, 0.5, 1.
        const float f = std::floor(std::min({uv[0].u, uv[1].u, uv[2].u}));
        for (UV& c : uv) c.u -= f;
        const float g = std::floor((uv[0].u + uv[1].u + uv[2].u) * 0.33333334f);
        for (UV& c : uv) c.u = std::clamp(c.u - g, 0.0f, 1.0f);
    }
    if (!remap.tiled_v) {
        // The same steps mirrored, because v is kept in -1 to 0 rather than 0 to 1: 0.25, 0.5,
        // 0.75 becomes -0.75, -0.5, -0.25.
        const float f = std::ceil(std::max({uv[0].v, uv[1].v, uv[2].v}));
        for (UV& c : uv) c.v -= f;
        const float g = std::ceil((uv[0].v + uv[1].v + uv[2].v) * 0.33333334f);
        for (UV& c : uv) c.v = std::clamp(c.v - g, -1.0f, 0.0f);
    }
    // Has to come last, as the wrapping works in units of the whole texture part. With scale 0.25
    // and offset 0.5, a u of 0.5 lands at 0.625.
    for (UV& c : uv) c = {c.u * remap.u_scale + remap.u_offset, c.v * remap.v_scale + remap.v_offset};
}

}  // namespace

bool UVScaleOffsetBase::is_a(uint32_t type_id) const {
    return type_id == class_type_id || GeometryProducer::is_a(type_id);
}

// The ids are read in the order save writes them, geometry before topology. Subclass data follows
// after both.
void UVScaleOffsetBase::load(Archive& archive, ReferenceMap& references) {
    uint32_t geometry_id = 0;
    uint32_t topology_id = 0;
    archive.read(geometry_id);
    archive.read(topology_id);
    geometry_fill_.drop();
    topology_fill_.drop();
    geometry_fill_.request(references, geometry_id, source_geometry);
    topology_fill_.request(references, topology_id, source_topology);
}

// The pointer is now set directly, so the request that load may have made for it is dropped.
void UVScaleOffsetBase::set_geometry(Geometry* geometry) {
    source_geometry = geometry;
    geometry_fill_.drop();
}

void UVScaleOffsetBase::set_topology(Topology* topology) {
    source_topology = topology;
    topology_fill_.drop();
}

void UVScaleOffsetBase::save(Archive& archive, ReferenceMap& references) const {
    archive.write(references.reference_id(source_geometry, false));
    archive.write(references.reference_id(source_topology, false));
}

// Takes one use of the source geometry, which release_source gives back. The counts balance only
// if both calls meet the same geometry; the topology is not counted here.
void UVScaleOffsetBase::post_load() {
    if (source_geometry != nullptr) source_geometry->add_use();
}

void UVScaleOffsetBase::release_source() {
    if (source_geometry != nullptr) source_geometry->release_use();
}

// Source channels keep their order and missing remap targets are appended. The check looks at the
// growing list, so a target named by several groups is added once. Without a geometry the vertex
// count is 0.
VertexChannels UVScaleOffsetBase::remapped_layout(uint32_t& vertex_count) const {
    vertex_count = source_geometry != nullptr ? source_geometry->vertex_count() : 0;
    VertexChannels channels = source_geometry != nullptr ? source_geometry->channels() : VertexChannels{};
    for (const UVRemapGroup& group : uv_remap_groups) {
        for (const UVRemap& remap : group.remaps) {
            if (!has_usage(channels, remap.target_usage))
                channels.push_back({channel_type::float2, remap.target_usage});
        }
    }
    return channels;
}

// Needs a topology. Bit 0 of the byte marks runs of vertices that share a position and bit 1 runs
// that share a tangent; a run lasts while the bit keeps its value.
uint8_t UVScaleOffsetBase::group_of(uint32_t vertex) const {
    return group_byte(source_topology->vertex_groups(), vertex);
}

void UVScaleOffsetBase::produce(uint8_t* destination, uint32_t first, uint32_t count) {
    uint32_t vertex_count = 0;
    const VertexChannels layout = vertex_layout(vertex_count);
    // Without a source, a topology or vertex bytes, the destination is left unwritten by this
    // function.
    if (source_geometry == nullptr || source_topology == nullptr || source_geometry->bytes() == nullptr) return;
    WholeRangeOutput out(destination, first, count, vertex_count, vertex_size_of(layout));
    const VertexChannelViews source = views_of(*source_geometry);
    const VertexChannelViews output = interleaved_views(layout, out.data(), vertex_count);
    compute(source, output, vertex_count);
    if (!uv_remap_groups.empty()) apply_uv_remaps(source, output);
    // Usages the copy below must leave alone. A geometry that already has usage 7 would otherwise
    // have its old coordinates copied over the remapped ones.
    std::vector<uint32_t> computed = computed_usages();
    for (const UVRemapGroup& group : uv_remap_groups) {
        for (const UVRemap& remap : group.remaps) computed.push_back(remap.target_usage);
    }
    for (const VertexChannelView& from : source.views) {
        if (std::find(computed.begin(), computed.end(), from.usage) != computed.end()) continue;
        const VertexChannelView to = output.find(from.usage);
        if (to.present()) copy_elements(from, to, vertex_count, channel_type_size(from.type));
    }
    out.deliver();
}

// Walks the triangles and the ranges side by side. It reads from the source and writes to the
// output, so a vertex shared by several triangles is not remapped twice; the last triangle to
// write it decides its value.
void UVScaleOffsetBase::apply_uv_remaps(const VertexChannelViews& source, const VertexChannelViews& output) const {
    // The first remap that names a target with an existing source fixes where the target reads from.
    std::vector<std::pair<uint32_t, VertexChannelView>> pairs;
    // The result points into pairs, so it stays valid only while nothing is added; the triangle
    // loop starts after the list is complete.
    const auto pair_of = [&pairs](uint32_t target) -> const VertexChannelView* {
        for (const auto& [usage, view] : pairs) {
            if (usage == target) return &view;
        }
        return nullptr;
    };
    // Coordinates are two floats: a remap over a channel of another type (or none) is skipped, never read or
    // written past its elements.
    const auto two_floats = [](const VertexChannelView& view) { return view.type == channel_type::float2; };
    for (const UVRemapGroup& group : uv_remap_groups) {
        for (const UVRemap& remap : group.remaps) {
            if (pair_of(remap.target_usage) == nullptr && two_floats(source.find(remap.source_usage)) &&
                two_floats(output.find(remap.target_usage))) {
                pairs.emplace_back(remap.target_usage, source.find(remap.source_usage));
            }
        }
    }
    if (pairs.empty()) return;
    const std::vector<uint16_t>& indices = source_topology->indices();
    const uint32_t vertex_count = output.views.empty() ? 0 : output.views.front().count;
    size_t group = 0;
    for (size_t at = 0; at + 3 <= indices.size() && group < uv_remap_groups.size(); at += 3) {
        const uint32_t corner[3] = {indices[at], indices[at + 1], indices[at + 2]};
        // A triangle with a corner beyond the vertices is not remapped, but it still counts
        // towards the end of its range.
        const bool inside = corner[0] < vertex_count && corner[1] < vertex_count && corner[2] < vertex_count;
        for (const UVRemap& remap : uv_remap_groups[group].remaps) {
            const VertexChannelView* from = pair_of(remap.target_usage);
            if (from == nullptr || !inside) continue;
            const VertexChannelView to = output.find(remap.target_usage);
            UV uv[3];
            for (int k = 0; k < 3; ++k) uv[k] = from->get<UV>(corner[k]);
            remap_triangle(uv, remap);
            for (int k = 0; k < 3; ++k) to.set(corner[k], uv[k]);
        }
        // Only the inclusive last index is consulted, so ranges must adjoin and end on a
        // triangle's third index. A range of 0 to 5 ends with the triangle at 3, and the one at 6
        // uses the next range.
        if (uv_remap_groups[group].last_index == at + 2) ++group;
    }
}

bool NormalManagingGP::is_a(uint32_t type_id) const {
    return type_id == class_type_id || UVScaleOffsetBase::is_a(type_id);
}
uint32_t NormalManagingGP::type_id() const { return class_type_id; }

// The normal goes right after the blend weights, or after the position if there are none, or to
// the front if both are missing. Position, blend weights, coordinates gives the normal index 2.
VertexChannels NormalManagingGP::vertex_layout(uint32_t& vertex_count) const {
    VertexChannels channels = remapped_layout(vertex_count);
    size_t at = 0;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].usage == channel_usage::position) at = i + 1;
        if (channels[i].usage == channel_usage::blend_weights) {
            at = i + 1;
            break;
        }
    }
    channels.insert(channels.begin() + ptrdiff_t(at), VertexChannel{channel_type::float3, channel_usage::normal});
    return channels;
}

std::vector<uint32_t> NormalManagingGP::computed_usages() const { return {channel_usage::normal}; }

void NormalManagingGP::compute(const VertexChannelViews& source, const VertexChannelViews& output,
                               uint32_t vertex_count) const {
    const VertexChannelView positions = source.find(channel_usage::position);
    const VertexChannelView normals = output.find(channel_usage::normal);
    zero_channel(normals, vertex_count);
    // The normals stay zero when there are no three-float positions to compute them from.
    if (!positions.present() || positions.type != channel_type::float3) return;
    for_each_triangle(source_topology->indices(), vertex_count, [&](uint32_t i0, uint32_t i1, uint32_t i2) {
        const Vector3 p0 = positions.get<Vector3>(i0);
        // Left at its full length, which is twice the triangle's area, so larger triangles weigh
        // more in the sum.
        const Vector3 face = cross(positions.get<Vector3>(i1) - p0, positions.get<Vector3>(i2) - p0);
        add_to(normals, i0, face);
        add_to(normals, i1, face);
        add_to(normals, i2, face);
    });
    // Vertices in one run are copies of the same point and get one common normal, which hides the
    // seam between them. Group bytes 0, 0, 1, 0 form the runs 0 to 1, 2 and 3. A run no triangle
    // touches keeps a zero normal.
    for (uint32_t start = 0; start < vertex_count;) {
        uint32_t end = start + 1;
        while (end < vertex_count && ((group_of(end) ^ group_of(start)) & 1) == 0) ++end;
        Vector3 sum;
        for (uint32_t v = start; v < end; ++v) sum += normals.get<Vector3>(v);
        const Vector3 normal = normalized_or_zero(sum);
        for (uint32_t v = start; v < end; ++v) normals.set(v, normal);
        start = end;
    }
}

bool TextureSpaceGP::is_a(uint32_t type_id) const {
    return type_id == class_type_id || UVScaleOffsetBase::is_a(type_id);
}
uint32_t TextureSpaceGP::type_id() const { return class_type_id; }

// uv_set follows the two ids of the base class, matching save.
void TextureSpaceGP::load(Archive& archive, ReferenceMap& references) {
    UVScaleOffsetBase::load(archive, references);
    archive.read(uv_set);
}

void TextureSpaceGP::save(Archive& archive, ReferenceMap& references) const {
    UVScaleOffsetBase::save(archive, references);
    archive.write(uv_set);
}

VertexChannels TextureSpaceGP::vertex_layout(uint32_t& vertex_count) const {
    VertexChannels channels = remapped_layout(vertex_count);
    channels.push_back({channel_type::float3, channel_usage::tangent_u});
    channels.push_back({channel_type::float3, channel_usage::tangent_v});
    channels.push_back({channel_type::float3, channel_usage::normal});
    return channels;
}

std::vector<uint32_t> TextureSpaceGP::computed_usages() const {
    return {channel_usage::normal, channel_usage::tangent_u, channel_usage::tangent_v};
}

// First sums faces and tangents per vertex, then averages them over runs of equal vertices. The
// face sums in the normal channel serve as a direction reference until each position run is
// closed.
void TextureSpaceGP::compute(const VertexChannelViews& source, const VertexChannelViews& output,
                             uint32_t vertex_count) const {
    const VertexChannelView positions = source.find(channel_usage::position);
    // Taken from the source rather than the output, so tangents follow the coordinates as they
    // were before any atlas remap.
    const VertexChannelView coordinates = source.find(channel_usage::texture_coordinates + uv_set);
    const VertexChannelView normals = output.find(channel_usage::normal);
    const VertexChannelView tangents = output.find(channel_usage::tangent_u);
    const VertexChannelView bitangents = output.find(channel_usage::tangent_v);
    for (const VertexChannelView* view : {&normals, &tangents, &bitangents}) zero_channel(*view, vertex_count);
    if (!positions.present() || positions.type != channel_type::float3 || !coordinates.present() ||
        coordinates.type != channel_type::float2)
        return;

    for_each_triangle(source_topology->indices(), vertex_count, [&](uint32_t i0, uint32_t i1, uint32_t i2) {
        const Vector3 p0 = positions.get<Vector3>(i0);
        const Vector3 e1 = positions.get<Vector3>(i1) - p0;
        const Vector3 e2 = positions.get<Vector3>(i2) - p0;
        Vector3 tangent;
        Vector3 bitangent;
        coordinate_tangents(coordinates, i0, i1, i2, e1, e2, tangent, bitangent);
        const Vector3 face = cross(e1, e2);
        for (uint32_t i : {i0, i1, i2}) {
            add_to(normals, i, face);
            add_to(tangents, i, tangent);
            add_to(bitangents, i, bitangent);
        }
    });

    // Tangent runs nest in position runs: a tangent run also ends where its position run does.
    Vector3 position_sum;
    // Handles the vertices from start up to, but not including, end. It leaves the normal channel
    // alone, since close_position_run still needs the face sums there.
    const auto close_tangent_run = [&](uint32_t start, uint32_t end) {
        Vector3 tangent_sum;
        Vector3 bitangent_sum;
        for (uint32_t v = start; v < end; ++v) {
            tangent_sum += tangents.get<Vector3>(v);
            bitangent_sum += bitangents.get<Vector3>(v);
        }
        const Vector3 tangent = normalized_or_zero(tangent_sum);
        const Vector3 bitangent = normalized_or_zero(bitangent_sum);
        Vector3 normal = normalized_or_zero(cross(tangent, bitangent));
        // Mirrored coordinates turn the cross product to the back of the surface; the face sum of
        // the run's first vertex tells which way is out.
        if (dot(normal, normals.get<Vector3>(start)) < 0.0f) normal = -normal;
        // Adds a unit normal, so each tangent run with a usable normal weighs the same in the
        // position run, however many vertices it has.
        position_sum += normal;
        for (uint32_t v = start; v < end; ++v) {
            tangents.set(v, tangent);
            bitangents.set(v, bitangent);
        }
    };
    const auto close_position_run = [&](uint32_t start, uint32_t end) {
        // All vertices of the run share one axis, but each picks its sign by its own face sum, so
        // copies on opposite sides of a thin sheet get opposite normals.
        const Vector3 normal = normalized_or_zero(position_sum);
        for (uint32_t v = start; v < end; ++v)
            normals.set(v, dot(normal, normals.get<Vector3>(v)) < 0.0f ? -normal : normal);
        // The sum is shared with close_tangent_run and must be empty before the next position run
        // adds to it.
        position_sum = {};
    };
    uint32_t position_start = 0;
    uint32_t tangent_start = 0;
    // Goes one step past the last vertex to close the final runs; last is tested first so that no
    // group byte is read there. Bytes 0, 2, 2, 1 give tangent runs 0, 1 to 2 and 3, and position
    // runs 0 to 2 and 3.
    for (uint32_t v = 1; v <= vertex_count; ++v) {
        const bool last = v == vertex_count;
        const bool position_ends = last || ((group_of(v) ^ group_of(position_start)) & 1) != 0;
        const bool tangent_ends = position_ends || ((group_of(v) ^ group_of(tangent_start)) & 2) != 0;
        // The tangent run must close before the position run, which averages the normals that
        // tangent runs have added.
        if (tangent_ends) {
            close_tangent_run(tangent_start, v);
            tangent_start = v;
        }
        if (position_ends) {
            close_position_run(position_start, v);
            position_start = v;
        }
    }
}

}  // namespace kst
