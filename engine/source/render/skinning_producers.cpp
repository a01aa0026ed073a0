/*
 * Computes skinned vertices on the processor from a stored geometry, its topology and a set of
 * bones. vertex_layout derives the output channels from the source's, and produce relies on that
 * same order: it blends the positions, copies the other channels, sums triangle vectors per
 * vertex, then smooths them over runs of equal group bytes. The two concrete classes choose
 * through tangent_space whether only normals or also tangent vectors are made. Loading may leave
 * the sources null for a while, and both functions allow for that.
 */
#include "render/skinning_producers.h"

#include <algorithm>
#include <cstring>

#include "core/sqrt_table.h"
#include "render/bones.h"
#include "render/derived_vertices.h"
#include "render/geometry.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

// vertex_layout and produce both skip channels by this test; if they disagreed, source channels
// would be copied into the wrong output channels.
bool consumed(uint32_t usage) { return usage == channel_usage::bone_indices || usage == channel_usage::blend_weights; }

// The vector divided by its length through the square-root table; zero stays zero.
Vector3 fast_normalized(const Vector3& v) {
    // The zero test avoids a division by zero for vertices without triangles or whose triangle
    // vectors cancel out.
    const float square = dot(v, v);
    return square == 0.0f ? Vector3{} : divided(v, fast_sqrt(square));
}

// The last view of a usage, or an absent one.
VertexChannelView last_of(const VertexChannelViews& views, uint32_t usage) {
    VertexChannelView found;
    for (const VertexChannelView& view : views.views) {
        if (view.usage == usage) found = view;
    }
    return found;
}

// Chooses the bone and weight channels once, then skins single positions. It keeps a reference to
// the bones, so it must not outlive them.
class Skinner {
public:
    Skinner(const Bones& bones, const VertexChannelViews& source)
        : bones_(bones),
          indices_(last_of(source, channel_usage::bone_indices)),
          weights_(last_of(source, channel_usage::blend_weights)) {
        // Zero influences stands for a source without weights and selects the one-bone path in
        // skin.
        influences_ = weights_.present() ? channel_float_count(weights_.type) : 0;
        // Four bone bytes are read per vertex: a narrower element counts as no bone indices at all.
        with_indices_ = indices_.present() && channel_type_size(indices_.type) >= 4;
    }

    Vector3 skin(const Vector3& p, uint32_t vertex) const {
        uint8_t bone_bytes[4] = {};
        if (with_indices_) std::memcpy(bone_bytes, indices_.element(vertex), sizeof bone_bytes);
        if (influences_ == 0)
            return bone_bytes[0] < bones_.bone_count() ? transform(p, bone_bytes[0], 1.0f, {}) : Vector3{};
        // Only the stored influences are read; the rest of the array stays zero.
        float weights[4] = {};
        std::memcpy(weights, weights_.element(vertex), sizeof(float) * influences_);
        Vector3 sum;
        for (uint32_t k = 0; k < influences_; ++k) {
            // Skipped influences are not made up for: with weights 0.75 and 0.25, the second
            // naming a missing bone, the result is 0.75 times the first bone's position. If all
            // are skipped, the vertex lands at the origin.
            if (weights[k] == 0.0f || bone_bytes[k] >= bones_.bone_count()) continue;
            sum = transform(p, bone_bytes[k], weights[k], sum);
        }
        return sum;
    }

private:
    // Multiplies the position as a row vector, with the translation in elements 12 to 14. Without
    // weights the moved position is returned alone, and weight and sum are ignored.
    Vector3 transform(const Vector3& p, uint32_t bone, float weight, const Vector3& sum) const {
        const float* m = bones_.bone_matrix(bone).m;
        const Vector3 moved{p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
        return influences_ == 0 ? moved : sum + moved * weight;
    }

    const Bones& bones_;
    VertexChannelView indices_;
    VertexChannelView weights_;
    uint32_t influences_ = 0;
    bool with_indices_ = false;
};

}  // namespace

// Reports the same three references that patch_references remaps; a further reference has to be
// added to both, or a copy would keep pointing at the source's object.
void SkinningProducer::collect_references(CloneManager& manager) const {
    manager.add_object(const_cast<Geometry*>(source_geometry.get()));
    manager.add_object(const_cast<Topology*>(source_topology.get()));
    manager.add_object(const_cast<Bones*>(bones.get()));
}

void SkinningProducer::patch_references(const CloneMap& map) {
    source_geometry = map.remap(source_geometry);
    source_topology = map.remap(source_topology);
    bones = map.remap(bones);
}

void SkinningProducer::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    uint32_t ids[3] = {};
    for (uint32_t& id : ids) archive.read(id);
    // Requests left from an earlier load are dropped before new ones are made, so a late answer to
    // them cannot overwrite a reference of this record.
    waiting_fills_.drop();
    waiting_fills_.request(references, ids[0], source_geometry);
    waiting_fills_.request(references, ids[1], source_topology);
    waiting_fills_.request(references, ids[2], bones);
}

void SkinningProducer::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    archive.write(references.reference_id(source_geometry, false));
    archive.write(references.reference_id(source_topology, false));
    archive.write(references.reference_id(bones, false));
}

// A source of position, bone indices, weights and coordinates gives position, normal, coordinates,
// followed by the two tangent channels in tangent space. Without a geometry the count is 0.
VertexChannels SkinningProducer::vertex_layout(uint32_t& vertex_count) const {
    vertex_count = source_geometry != nullptr ? source_geometry->vertex_count() : 0;
    VertexChannels channels;
    if (source_geometry != nullptr) {
        for (const VertexChannel& channel : source_geometry->channels()) {
            if (!consumed(channel.usage)) channels.push_back(channel);
        }
    }
    const auto position = std::find_if(channels.begin(), channels.end(),
                                       [](const VertexChannel& c) { return c.usage == channel_usage::position; });
    // The normal follows the first position channel, or leads when there is none; produce works
    // out the same place again as normal_at.
    channels.insert(position == channels.end() ? channels.begin() : position + 1,
                    {channel_type::float3, channel_usage::normal});
    if (tangent_space()) {
        channels.push_back({channel_type::float3, channel_usage::tangent_u});
        channels.push_back({channel_type::float3, channel_usage::tangent_v});
    }
    return channels;
}

void SkinningProducer::produce(uint8_t* destination, uint32_t first, uint32_t count) {
    uint32_t vertex_count = 0;
    const VertexChannels layout = vertex_layout(vertex_count);
    // With any source missing the destination is left untouched, although vertex_layout may
    // already report vertices.
    if (source_geometry == nullptr || source_topology == nullptr || bones == nullptr ||
        source_geometry->bytes() == nullptr) {
        return;
    }
    // All vertices are needed even for a small request, because triangles and smoothing runs reach
    // across its borders.
    WholeRangeOutput out(destination, first, count, vertex_count, vertex_size_of(layout));
    const VertexChannelViews source = views_of(*source_geometry);
    const VertexChannelViews output = interleaved_views(layout, out.data(), vertex_count);
    const Skinner skinner(*bones, source);

    // Output channels follow the source channels in order, past the inserted normal.
    const auto position_it = std::find_if(layout.begin(), layout.end(),
                                          [](const VertexChannel& c) { return c.usage == channel_usage::position; });
    const size_t normal_at = position_it == layout.end() ? 0 : size_t(position_it - layout.begin()) + 1;
    VertexChannelView skinned_positions;
    // Walks the output channels beside the source's. For position, bone indices, weights,
    // coordinates: the position goes to output 0, the next two are passed over, then next is 1,
    // the normal's place, so the coordinates go to output 2.
    size_t next = 0;
    for (const VertexChannelView& from : source.views) {
        if (consumed(from.usage)) continue;
        if (next == normal_at) ++next;
        const VertexChannelView& to = output.views[next++];
        // Only three-float positions are skinned. Any other position type is copied as it is, and
        // without a skinned channel the normals stay zero.
        if (from.usage == channel_usage::position && from.type == channel_type::float3) {
            for (uint32_t v = 0; v < vertex_count; ++v) to.set(v, skinner.skin(from.get<Vector3>(v), v));
            skinned_positions = to;
        } else {
            copy_elements(from, to, vertex_count, channel_type_size(from.type));
        }
    }
    const VertexChannelView normals = output.views[normal_at];
    const VertexChannelView tangents = tangent_space() ? output.find(channel_usage::tangent_u) : VertexChannelView{};
    const VertexChannelView bitangents = tangent_space() ? output.find(channel_usage::tangent_v) : VertexChannelView{};
    for (uint32_t v = 0; v < vertex_count; ++v) {
        // These channels collect sums through add_to, so they have to start at zero.
        normals.set(v, Vector3{});
        if (tangent_space()) {
            tangents.set(v, Vector3{});
            bitangents.set(v, Vector3{});
        }
    }

    const VertexChannelView coordinates = last_of(source, channel_usage::texture_coordinates + texture_set());
    // Without two-float coordinates in the chosen set the tangents stay zero, and so do the
    // normals made from them.
    const bool with_coordinates = coordinates.present() && coordinates.type == channel_type::float2;
    // Tangent space needs the face vectors apart from the normals channel, to settle the sign of
    // each normal at the end.
    std::vector<Vector3> face_sums(tangent_space() ? vertex_count : 0);
    if (skinned_positions.present()) {
        for_each_triangle(source_topology->indices(), vertex_count, [&](uint32_t i0, uint32_t i1, uint32_t i2) {
            const Vector3 p0 = skinned_positions.get<Vector3>(i0);
            const Vector3 e1 = skinned_positions.get<Vector3>(i1) - p0;
            const Vector3 e2 = skinned_positions.get<Vector3>(i2) - p0;
            // Left at full length, so larger triangles weigh more: edges (1,0,0) and (0,1,0) give
            // (0,0,1), and edges twice as long give (0,0,4).
            const Vector3 face = cross(e1, e2);
            if (!tangent_space()) {
                for (uint32_t i : {i0, i1, i2}) add_to(normals, i, face);
                return;
            }
            Vector3 tangent;
            Vector3 bitangent;
            if (with_coordinates) coordinate_tangents(coordinates, i0, i1, i2, e1, e2, tangent, bitangent);
            for (uint32_t i : {i0, i1, i2}) {
                add_to(tangents, i, tangent);
                add_to(bitangents, i, bitangent);
                face_sums[i] += face;
            }
        });
    }

    // Runs of equal group bytes, the whole byte compared.
    const std::vector<uint8_t>& groups = source_topology->vertex_groups();
    // Only neighbours are joined: bytes 5, 5, 7, 5 make the runs 0 to 1, 2, and 3, so the last
    // vertex is not smoothed with the first two. This relies on the triangle sums being complete.
    const auto group_of = [&groups](uint32_t v) { return group_byte(groups, v); };
    for (uint32_t start = 0; start < vertex_count;) {
        uint32_t end = start + 1;
        while (end < vertex_count && group_of(end) == group_of(start)) ++end;
        if (!tangent_space()) {
            Vector3 sum;
            for (uint32_t v = start; v < end; ++v) sum += normals.get<Vector3>(v);
            // Every vertex of the run gets this one normal, which hides the seam between vertices
            // split at the same place.
            const Vector3 normal = fast_normalized(sum);
            for (uint32_t v = start; v < end; ++v) normals.set(v, normal);
        } else {
            Vector3 tangent_sum;
            Vector3 bitangent_sum;
            for (uint32_t v = start; v < end; ++v) {
                tangent_sum += tangents.get<Vector3>(v);
                bitangent_sum += bitangents.get<Vector3>(v);
            }
            const Vector3 tangent = fast_normalized(tangent_sum);
            const Vector3 bitangent = fast_normalized(bitangent_sum);
            const Vector3 normal = fast_normalized(cross(tangent, bitangent));
            for (uint32_t v = start; v < end; ++v) {
                tangents.set(v, tangent);
                bitangents.set(v, bitangent);
                // The cross product points the other way where the coordinates are mirrored, so
                // each vertex turns the run's normal to the side of its own triangles. A dot
                // product of exactly 0 keeps it as it is.
                normals.set(v, dot(normal, face_sums[v]) < 0.0f ? -normal : normal);
            }
        }
        start = end;
    }
    // Comes after the last write to the output views, since it hands over the requested part of
    // the range.
    out.deliver();
}

bool BoneBlendingGP::is_a(uint32_t type_id) const {
    // Asks GeometryProducer directly because SkinningProducer declares no type id of its own.
    return type_id == class_type_id || GeometryProducer::is_a(type_id);
}
uint32_t BoneBlendingGP::type_id() const { return class_type_id; }

bool BoneBlendingTSGP::is_a(uint32_t type_id) const {
    return type_id == class_type_id || GeometryProducer::is_a(type_id);
}
uint32_t BoneBlendingTSGP::type_id() const { return class_type_id; }

void BoneBlendingTSGP::load(Archive& archive, ReferenceMap& references) {
    SkinningProducer::load(archive, references);
    // Read after the base's record, in the order save writes it. The value selects the coordinate
    // channel in produce; a set that the geometry lacks gives zero tangents and normals.
    archive.read(uv_set);
}

void BoneBlendingTSGP::save(Archive& archive, ReferenceMap& references) const {
    SkinningProducer::save(archive, references);
    archive.write(uv_set);
}

}  // namespace kst
